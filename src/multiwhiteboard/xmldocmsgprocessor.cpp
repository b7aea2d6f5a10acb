/*
 * Turns whiteboard changes into insert, replace and delete messages for nodes of a shared XML
 * document. Each method prints its element with TinyXML, formats the node's path into a local
 * Path, or does both, and passes the text to writer_. The writer refuses node messages until it is
 * logged in, so until then these methods return false. A true result means the message was handed
 * on for sending; nothing here waits for the document to change.
 */
#include "multiwhiteboard/xmldocmsgprocessor.h"

#include <tinyxml.h>

#include <string>

#include "framework/guidutil.h"
#include "multiwhiteboard/wbmessages.h"
#include "multiwhiteboard/wblog.h"
#include "multiwhiteboard/wbnodepath.h"

namespace multiwhiteboard {

namespace {

// TinyXML integer attributes are signed, so values from 2147483648 up are written as negative
// numbers: 4294967295 becomes -1.
int32_t AsInt(uint32_t v) { return static_cast<int32_t>(v); }

// Node paths are formatted into buffers of 256 bytes: ids are at most 11
// characters and GUID text 38, so every path of the document fits.
struct Path {
  char text[kWBPathBufferSize] = {};
};

// Selection node: flag B 1 for it, 0 for every other inserted node.
constexpr uint8_t kFlagBSelection = 1;
constexpr uint8_t kFlagBOther = 0;

std::string SelXml(uint32_t sel) {
  TiXmlElement e("WBSel");
  e.SetAttribute("Sel", AsInt(sel));
  return PrintXml(e);
}

// The array is taken by reference so that sizeof gives its full size with the terminator; a
// pointer parameter would give the size of a pointer. Any length other than the full GUID text
// counts as failure, which keeps a cut GUID out of paths and attributes.
bool GuidText(const GUID& id, char (&text)[WBASELIB::kGuidTextLength + 1]) {
  return WBASELIB::GuidToString(id, text, sizeof(text)) == WBASELIB::kGuidTextLength;
}

}  // namespace

bool XMLDocMsgProcessor::InsertWBSel(uint32_t wbId) {
  return writer_.SendInsertNode(kWBInsertFlagA, kFlagBSelection, nullptr, nullptr, SelXml(wbId).c_str());
}

// Clears the selection before deleting the items, so that it does not name an item already gone.
// With null wbIds or a count of 0 only the selection is reset, and its result is the answer.
bool XMLDocMsgProcessor::ResetWBSel(const int32_t* wbIds, uint32_t count) {
  Path sel;
  FormatWBSelPath(sel.text, sizeof(sel.text));
  bool sent = writer_.SendReplaceNode(sel.text, SelXml(0).c_str());
  for (uint32_t i = 0; wbIds != nullptr && i < count; ++i) {
    Path p;
    FormatWBItemPath(p.text, sizeof(p.text), static_cast<uint32_t>(wbIds[i]));
    // The send stands left of && so that it runs even after a failure. With three ids and a failed
    // second delete, the third is still sent and the answer is false.
    sent = writer_.SendDeleteNode(p.text) && sent;
  }
  return sent;
}

bool XMLDocMsgProcessor::SelectWB(uint32_t wbId) {
  Path sel;
  FormatWBSelPath(sel.text, sizeof(sel.text));
  return writer_.SendReplaceNode(sel.text, SelXml(wbId).c_str());
}

bool XMLDocMsgProcessor::DeleteWBItem(uint32_t wbId) {
  Path p;
  FormatWBItemPath(p.text, sizeof(p.text), wbId);
  return writer_.SendDeleteNode(p.text);
}

bool XMLDocMsgProcessor::OnDocOpened(uint32_t wbId, uint32_t /*unused*/, const WBItemData* data) {
  if (data == nullptr) return false;
  TiXmlElement e("WBItem");
  if (!WriteWBItemXml(wbId, *data, &e)) return false;
  return writer_.SendInsertNode(kWBInsertFlagA, kFlagBOther, nullptr, nullptr, PrintXml(e).c_str());
}

bool XMLDocMsgProcessor::InsertFileNode(uint32_t wbId, const GUID& fileGuid, uint32_t checkCode, uint32_t appId,
                                        const char* link) {
  char guidText[WBASELIB::kGuidTextLength + 1] = {};
  if (!GuidText(fileGuid, guidText)) return false;
  TiXmlElement e("File");
  e.SetAttribute("Guid", guidText);
  e.SetAttribute("Link", link != nullptr ? link : "");
  e.SetAttribute("AppID", AsInt(appId));
  e.SetAttribute("CheckCode", AsInt(checkCode));
  Path p;
  FormatFileListPath(p.text, sizeof(p.text), wbId);
  return writer_.SendInsertNode(kWBInsertFlagA, kFlagBOther, p.text, nullptr, PrintXml(e).c_str());
}

bool XMLDocMsgProcessor::DeleteFileNode(uint32_t wbId, const GUID& fileGuid) {
  char guidText[WBASELIB::kGuidTextLength + 1] = {};
  if (!GuidText(fileGuid, guidText)) return false;
  Path p;
  // The entry is found by its GUID text, so GuidText must give the same form here as in
  // InsertFileNode, or the path matches nothing.
  FormatFilePath(p.text, sizeof(p.text), wbId, guidText);
  return writer_.SendDeleteNode(p.text);
}

bool XMLDocMsgProcessor::InsertObj(uint32_t wbId, uint32_t pageId, const WBGraphicsObj* obj) {
  TiXmlElement e("Obj");
  if (WriteObjectXml(obj, &e) == nullptr) return false;
  Path p;
  FormatPagePath(p.text, sizeof(p.text), wbId, pageId);
  return writer_.SendInsertNode(kWBInsertFlagA, kFlagBOther, p.text, nullptr, PrintXml(e).c_str());
}

bool XMLDocMsgProcessor::DeleteObj(uint32_t wbId, uint32_t pageId, const WBGraphicsObj* obj) {
  if (obj == nullptr) return false;
  Path p;
  FormatObjPath(p.text, sizeof(p.text), wbId, pageId, obj->id);
  // The picture's file entry goes only with its object: dropping it while
  // the others still show the object would leave them a picture without its
  // file. The answer is whether the object left the document.
  if (!writer_.SendDeleteNode(p.text)) return false;
  if (obj->type == kWBTypePicture) {
    // A null cast skips the file entry without failing the call, since the delete of the object
    // itself has already been sent.
    const auto* picture = GraphicsCast<WBPictureGraphics>(obj);
    if (picture != nullptr && !DeleteFileNode(wbId, picture->fileGuid)) {
      WB_LOG(LOG_WARNING, "XMLDocMsgProcessor::DeleteObj file entry of %d not deleted.\n", static_cast<int>(obj->id));
    }
  }
  return true;
}

bool XMLDocMsgProcessor::ReplaceObj(uint32_t wbId, uint32_t pageId, const WBGraphicsObj* obj) {
  TiXmlElement e("Obj");
  if (WriteObjectXml(obj, &e) == nullptr) return false;
  Path p;
  // obj->id is read only after WriteObjectXml has accepted the object; keep this order.
  FormatObjPath(p.text, sizeof(p.text), wbId, pageId, obj->id);
  return writer_.SendReplaceNode(p.text, PrintXml(e).c_str());
}

// Each caller passes as step the name it gave the element, so the new node can be found under the
// same path at the next replace.
bool XMLDocMsgProcessor::ReplaceStatus(uint32_t wbId, const char* step, const TiXmlElement& element) {
  Path p;
  FormatStatusPath(p.text, sizeof(p.text), wbId, step);
  return writer_.SendReplaceNode(p.text, PrintXml(element).c_str());
}

bool XMLDocMsgProcessor::ReplaceTool(uint32_t wbId, int32_t zoom, uint32_t curPage) {
  TiXmlElement e("Tool");
  // Sel holds the current page here, not a whiteboard id as in WBSel. The node is replaced whole,
  // so zoom and page go out together even when one is unchanged.
  e.SetAttribute("Sel", AsInt(curPage));
  e.SetAttribute("Zoom", zoom);
  return ReplaceStatus(wbId, "Tool", e);
}

bool XMLDocMsgProcessor::ReplaceIndicator(uint32_t wbId, int32_t x, int32_t y) {
  TiXmlElement e("Indicator");
  e.SetAttribute("X", x);
  e.SetAttribute("Y", y);
  return ReplaceStatus(wbId, "Indicator", e);
}

bool XMLDocMsgProcessor::ReplaceScroll(uint32_t wbId, uint32_t /*unused*/, const WBPoint& pt) {
  TiXmlElement e("Scroll");
  e.SetAttribute("ptX", pt.x);
  e.SetAttribute("ptY", pt.y);
  return ReplaceStatus(wbId, "Scroll", e);
}

bool XMLDocMsgProcessor::ReplaceAction(uint32_t wbId, const char* name) {
  TiXmlElement e("Action");
  e.SetAttribute("Name", name != nullptr ? name : "");
  return ReplaceStatus(wbId, "Action", e);
}

bool XMLDocMsgProcessor::ReplaceRotate(uint32_t wbId, int32_t angle) {
  TiXmlElement e("Rotate");
  e.SetAttribute("Angle", angle);
  return ReplaceStatus(wbId, "Rotate", e);
}

bool XMLDocMsgProcessor::ReplaceBkColor(uint32_t wbId, uint32_t colorIndex) {
  TiXmlElement e("BkColor");
  e.SetAttribute("color", AsInt(colorIndex));
  return ReplaceStatus(wbId, "BkColor", e);
}

}  // namespace multiwhiteboard
