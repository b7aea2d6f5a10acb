#include "multiwhiteboard/xmldocmsgprocessor.h"

#include <tinyxml.h>

#include <cstdio>
#include <string>

#include "framework/guidutil.h"

namespace multiwhiteboard {

namespace {

int32_t AsInt(uint32_t v) { return static_cast<int32_t>(v); }

// Paths fit in 256 bytes: ids are at most 11 characters, GUID text 38.
struct Path {
  char text[256] = {};
};

Path ItemPath(uint32_t wbId, const char* tail = "") {
  Path p;
  std::snprintf(p.text, sizeof(p.text), "WBItem ID=%d%s", AsInt(wbId), tail);
  return p;
}

Path ObjPath(uint32_t wbId, uint32_t pageId, uint32_t objId) {
  Path p;
  std::snprintf(p.text, sizeof(p.text), "WBItem ID=%d/Doc/Page Id=%d/Obj ID=%d", AsInt(wbId), AsInt(pageId),
                AsInt(objId));
  return p;
}

std::string SelXml(uint32_t sel) {
  TiXmlElement e("WBSel");
  e.SetAttribute("Sel", AsInt(sel));
  return PrintXml(e);
}

}  // namespace

bool XMLDocMsgProcessor::InsertWBSel(uint32_t wbId) {
  return sender_->SendInsertNode(2, 1, nullptr, nullptr, SelXml(wbId).c_str());
}

bool XMLDocMsgProcessor::ResetWBSel(const int32_t* wbIds, uint32_t count) {
  bool sent = sender_->SendReplaceNode("WBSel", SelXml(0).c_str());
  for (uint32_t i = 0; wbIds != nullptr && i < count; ++i) {
    sent = sender_->SendDeleteNode(ItemPath(static_cast<uint32_t>(wbIds[i])).text) && sent;
  }
  return sent;
}

bool XMLDocMsgProcessor::SelectWB(uint32_t wbId) { return sender_->SendReplaceNode("WBSel", SelXml(wbId).c_str()); }

bool XMLDocMsgProcessor::DeleteWBItem(uint32_t wbId) { return sender_->SendDeleteNode(ItemPath(wbId).text); }

bool XMLDocMsgProcessor::OnDocOpened(uint32_t wbId, uint32_t /*unused*/, const WBItemData* data) {
  if (data == nullptr) return false;
  TiXmlElement e("WBItem");
  if (!WriteWBItemXml(wbId, *data, &e)) return false;
  return sender_->SendInsertNode(2, 0, nullptr, nullptr, PrintXml(e).c_str());
}

bool XMLDocMsgProcessor::InsertFileNode(uint32_t wbId, const GUID& fileGuid, uint32_t checkCode, uint32_t appId,
                                        const char* link) {
  char guidText[WBASELIB::kGuidTextLength + 1] = {};
  if (WBASELIB::GuidToString(fileGuid, guidText, sizeof(guidText)) != WBASELIB::kGuidTextLength) return false;
  TiXmlElement e("File");
  e.SetAttribute("Guid", guidText);
  e.SetAttribute("Link", link != nullptr ? link : "");
  e.SetAttribute("AppID", AsInt(appId));
  e.SetAttribute("CheckCode", AsInt(checkCode));
  return sender_->SendInsertNode(2, 0, ItemPath(wbId, "/FileList").text, nullptr, PrintXml(e).c_str());
}

bool XMLDocMsgProcessor::DeleteFileNode(uint32_t wbId, const GUID& fileGuid) {
  char guidText[WBASELIB::kGuidTextLength + 1] = {};
  if (WBASELIB::GuidToString(fileGuid, guidText, sizeof(guidText)) != WBASELIB::kGuidTextLength) return false;
  std::string tail = std::string("/FileList/File Guid=") + guidText;
  return sender_->SendDeleteNode(ItemPath(wbId, tail.c_str()).text);
}

bool XMLDocMsgProcessor::InsertObj(uint32_t wbId, uint32_t pageId, const WBGraphicsObj* obj) {
  TiXmlElement e("Obj");
  if (WriteObjectXml(obj, &e) == nullptr) return false;
  Path p;
  std::snprintf(p.text, sizeof(p.text), "WBItem ID=%d/Doc/Page Id=%d", AsInt(wbId), AsInt(pageId));
  return sender_->SendInsertNode(2, 0, p.text, nullptr, PrintXml(e).c_str());
}

bool XMLDocMsgProcessor::DeleteObj(uint32_t wbId, uint32_t pageId, const WBGraphicsObj* obj) {
  if (obj == nullptr) return false;
  bool sent = sender_->SendDeleteNode(ObjPath(wbId, pageId, obj->id).text);
  if (obj->type == kWBTypePicture) {
    if (const auto* picture = GraphicsCast<WBPictureGraphics>(obj)) {
      sent = DeleteFileNode(wbId, picture->fileGuid) && sent;
    }
  }
  return sent;
}

bool XMLDocMsgProcessor::ReplaceObj(uint32_t wbId, uint32_t pageId, const WBGraphicsObj* obj) {
  TiXmlElement e("Obj");
  if (WriteObjectXml(obj, &e) == nullptr) return false;
  return sender_->SendReplaceNode(ObjPath(wbId, pageId, obj->id).text, PrintXml(e).c_str());
}

bool XMLDocMsgProcessor::ReplaceTool(uint32_t wbId, int32_t zoom, uint32_t curPage) {
  TiXmlElement e("Tool");
  e.SetAttribute("Sel", AsInt(curPage));
  e.SetAttribute("Zoom", zoom);
  return sender_->SendReplaceNode(ItemPath(wbId, "/Tool").text, PrintXml(e).c_str());
}

bool XMLDocMsgProcessor::ReplaceIndicator(uint32_t wbId, int32_t x, int32_t y) {
  TiXmlElement e("Indicator");
  e.SetAttribute("X", x);
  e.SetAttribute("Y", y);
  return sender_->SendReplaceNode(ItemPath(wbId, "/Indicator").text, PrintXml(e).c_str());
}

bool XMLDocMsgProcessor::ReplaceScroll(uint32_t wbId, uint32_t /*unused*/, const WBPoint& pt) {
  TiXmlElement e("Scroll");
  e.SetAttribute("ptX", pt.x);
  e.SetAttribute("ptY", pt.y);
  return sender_->SendReplaceNode(ItemPath(wbId, "/Scroll").text, PrintXml(e).c_str());
}

bool XMLDocMsgProcessor::ReplaceAction(uint32_t wbId, const char* name) {
  TiXmlElement e("Action");
  e.SetAttribute("Name", name != nullptr ? name : "");
  return sender_->SendReplaceNode(ItemPath(wbId, "/Action").text, PrintXml(e).c_str());
}

bool XMLDocMsgProcessor::ReplaceRotate(uint32_t wbId, int32_t angle) {
  TiXmlElement e("Rotate");
  e.SetAttribute("Angle", angle);
  return sender_->SendReplaceNode(ItemPath(wbId, "/Rotate").text, PrintXml(e).c_str());
}

bool XMLDocMsgProcessor::ReplaceBkColor(uint32_t wbId, uint32_t colorIndex) {
  TiXmlElement e("BkColor");
  e.SetAttribute("color", AsInt(colorIndex));
  return sender_->SendReplaceNode(ItemPath(wbId, "/BkColor").text, PrintXml(e).c_str());
}

}  // namespace multiwhiteboard
