/*
 * Applies the whiteboard document and later changes to it, received as XML text, to the boards
 * that container_ holds. ParseDocument takes a whole document; the insert, replace and delete
 * calls copy their path, cut it step by step with Split and act on the node it leads to. The Apply
 * methods find the board by wbId and pass an element's values on to it. XML text reaches TinyXML
 * through ParseOne or ForEachElement, which check its depth and pad it first. A result of 1 means
 * the request was understood, not that a board changed.
 */
#include "multiwhiteboard/xmldocmsgparser.h"

#include <tinyxml.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "framework/guidutil.h"
#include "multiwhiteboard/wbnodepath.h"

namespace multiwhiteboard {

namespace {

// TinyXML parses nested elements recursively: text from the server nesting
// deeper than this is refused before it can exhaust the stack.
constexpr int kMaxXmlDepth = 256;

// Counts open tags in one pass, without recursion or a tree. In "<a><b/></a>" the depth goes to 1
// at a, stays there for b, which closes itself, and returns to 0. It does not check that tag names
// match; that is left to the parser.
bool DepthWithin(const char* p, int max) {
  int depth = 0;
  while (*p != '\0') {
    if (*p != '<') {
      ++p;
      continue;
    }
    bool closing = p[1] == '/';
    bool special = p[1] == '!' || p[1] == '?';
    ++p;
    char quote = 0;
    char last = 0;
    // A '>' inside a quoted attribute value does not end the tag, so quotes are followed until the
    // same quote character comes again.
    while (*p != '\0' && (quote != 0 || *p != '>')) {
      if (quote != 0) {
        if (*p == quote) quote = 0;
      } else if (*p == '"' || *p == '\'') {
        quote = *p;
      }
      // After the loop, last holds the character just before '>'; a '/' there marks an element
      // that closes itself and adds no depth.
      last = *p++;
    }
    if (*p != '\0') ++p;
    if (special) continue;
    if (closing) {
      --depth;
    } else if (last != '/' && ++depth > max) {
      return false;
    }
  }
  return true;
}

// Reads numbers the way ParseInt32 in wbxmldoc.cpp does, so an id sent as "-1" becomes 0xFFFFFFFF
// once cast to uint32_t.
int32_t ToInt32(const char* text) {
  long long v = std::strtoll(text, nullptr, 10);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

bool AttrInt(const TiXmlElement* e, const char* name, int32_t* out) {
  const char* v = e->Attribute(name);
  if (v == nullptr) return false;
  *out = ToInt32(v);
  return true;
}

// The first step of path (cut in place); every field null for a null path.
PathNode Split(char* path) {
  PathNode node;
  SplitPathNode(path, &node);
  return node;
}

// Takes a null text as no match, so the parts of a PathNode can be compared without checking
// whether they were present.
bool Is(const char* text, const char* expected) { return text != nullptr && std::strcmp(text, expected) == 0; }

// A component "name attr=value" with the exact attribute name and a value.
bool Names(const PathNode& node, const char* name, const char* attr) {
  return Is(node.name, name) && Is(node.attrName, attr) && node.attrValue != nullptr && *node.attrValue != '\0';
}

// GUID text as a file id; false when it is not one.
bool ParseFileGuid(const char* text, GUID* out) {
  wchar_t wide[257] = {};
  size_t len = std::strlen(text);
  // The buffer has room for 256 characters and the zero that ends them, so longer text has to be
  // turned away before the copy.
  if (len > 256) return false;
  for (size_t i = 0; i < len; ++i) wide[i] = static_cast<unsigned char>(text[i]);
  return WBASELIB::WStringToGuid(wide, out) == S_OK;
}

const char* SkipSpace(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  return p;
}

// Whether p starts an element. TinyXML's element reader asserts on text
// that does not (a lone "<" from the server would abort the process), so
// it is only called once this holds, as its own document reader does.
bool StartsElement(const char* p) {
  if (p[0] != '<') return false;
  unsigned char next = static_cast<unsigned char>(p[1]);
  return std::isalpha(next) != 0 || next == '_' || next >= 127;
}

// TinyXML steps over a whole UTF-8 sequence from its lead byte, so a lead
// byte at the end of the text takes it past the terminating zero. The text
// is parsed from a copy with enough zeros behind it to stop there.
std::string Padded(const char* xml) {
  std::string text(xml);
  text.append(8, '\0');
  return text;
}

// Parses the text as one element.
bool ParseOne(const char* xml, TiXmlElement* out) {
  // The depth is checked before the parse, because the parse itself is what recurses.
  if (xml == nullptr || !DepthWithin(xml, kMaxXmlDepth)) return false;
  const std::string text = Padded(xml);
  const char* p = SkipSpace(text.c_str());
  // An XML declaration may lead the text.
  if (p[0] == '<' && p[1] == '?') {
    const char* end = std::strstr(p, "?>");
    if (end == nullptr) return false;
    p = SkipSpace(end + 2);
  }
  // Reads the first element and ignores text behind it. When Parse fails, out may already hold
  // part of the element, so callers drop it on false.
  return StartsElement(p) && out->Parse(p, nullptr, TIXML_ENCODING_UTF8) != nullptr;
}

// Calls f for each element of a text holding elements one after another,
// until the text ends or an element does not parse.
template <typename F>
void ForEachElement(const char* xml, F f) {
  if (!DepthWithin(xml, kMaxXmlDepth)) return;
  const std::string text = Padded(xml);
  const char* p = SkipSpace(text.c_str());
  // Parse returns the position just behind the element, where the next round starts; two File
  // elements in a row thus give two calls of f. If the second is broken, the first has already
  // been applied.
  while (StartsElement(p)) {
    // The element lives for one round, so f must not keep a pointer to it or its attributes.
    TiXmlElement element("");
    const char* next = element.Parse(p, nullptr, TIXML_ENCODING_UTF8);
    if (next == nullptr) break;
    f(element);
    p = SkipSpace(next);
  }
}

}  // namespace

void XMLDocMsgParser::OnLoginRep(uint16_t result) {
  if (container_ != nullptr) container_->OnLoginRep(result);
}

void XMLDocMsgParser::OnBye() {
  if (container_ != nullptr) container_->OnBye();
}

void XMLDocMsgParser::OnClearDoc() {
  if (container_ != nullptr) container_->OnClearDoc();
}

int XMLDocMsgParser::ParseDocument(const char* xml, uint32_t length) {
  if (container_ == nullptr) return 0;
  if (xml != nullptr && length != 0) {
    // The copy takes exactly length bytes, so the parse does not depend on a zero behind the
    // caller's text.
    std::string text(xml, length);
    TiXmlElement root("");
    if (ParseOne(text.c_str(), &root)) {
      for (const TiXmlElement* item = root.FirstChildElement("WBItem"); item != nullptr;
           item = item->NextSiblingElement("WBItem")) {
        ApplyWBItem(item);
      }
      // The selection comes after the items, because ApplyWBSel looks up a board that the loop
      // above may just have created.
      ApplyWBSel(root.FirstChildElement("WBSel"));
    }
  }
  // Also called when the text is empty or does not parse, so the container hears of the end of the
  // reply in either case.
  container_->OnGetDocRep();
  return 1;
}

int XMLDocMsgParser::InsertWBFileNode(uint8_t /*flagA*/, uint8_t /*flagB*/, const char* path,
                                      const char* /*nodeName*/, const char* xml) {
  if (container_ == nullptr || xml == nullptr) return 0;
  // Without a path, xml is itself a top-level node and its own name decides how it is applied.
  // Other names are ignored and still give 1.
  if (path == nullptr || *path == '\0') {
    TiXmlElement e("");
    if (!ParseOne(xml, &e)) return 0;
    if (e.ValueStr() == "WBSel") ApplyWBSel(&e);
    if (e.ValueStr() == "WBItem") ApplyWBItem(&e);
    return 1;
  }
  // Split writes zeros into the path, hence the copy. item and sub point into buf, so it has to
  // live until the end of the call.
  std::string buf(path);
  PathNode item = Split(buf.data());
  if (!Names(item, "WBItem", "ID")) return 0;
  uint32_t wbId = static_cast<uint32_t>(ToInt32(item.attrValue));
  // "WBItem ID=5/Doc/Page Id=2" reaches InsertWBDocNode with "Page Id=2" as the rest, and "WBItem
  // ID=5/FileList" reaches ApplyFileNodes. Both may carry several elements in a row, so xml is not
  // parsed as one element here.
  if (item.rest != nullptr && *item.rest != '\0') {
    PathNode sub = Split(item.rest);
    if (Is(sub.name, "Doc")) InsertWBDocNode(wbId, sub.rest, xml);
    if (Is(sub.name, "FileList")) ApplyFileNodes(wbId, xml);
    return 1;
  }
  TiXmlElement e("");
  if (!ParseOne(xml, &e)) return 0;
  // The path ended at the item, so the name of the element tells which part of the board it holds.
  ApplyByName(wbId, &e);
  return 1;
}

int XMLDocMsgParser::ReplaceWBNode(const char* path, const char* xml) {
  if (container_ == nullptr || path == nullptr || xml == nullptr || *path == '\0') return 0;
  std::string buf(path);
  PathNode first = Split(buf.data());
  if (Is(first.name, "WBSel")) {
    TiXmlElement e("");
    if (!ParseOne(xml, &e)) return 0;
    ApplyWBSel(&e);
    return 1;
  }
  // A path that stops at the item is refused: this call replaces parts of a board, not the board
  // as a whole.
  if (!Names(first, "WBItem", "ID") || first.rest == nullptr) return 0;
  uint32_t wbId = static_cast<uint32_t>(ToInt32(first.attrValue));
  PathNode sub = Split(first.rest);
  // Doc is handled before xml is parsed, since ReplaceDocNode checks the rest of the path first
  // and then parses the text itself.
  if (Is(sub.name, "Doc")) {
    ReplaceDocNode(wbId, sub.rest, xml);
    return 1;
  }
  TiXmlElement e("");
  // From here on the path has been accepted, so text that does not parse changes nothing but still
  // gives 1.
  if (!ParseOne(xml, &e)) return 1;
  if (Is(sub.name, "Tool")) ApplyTool(wbId, &e);
  if (Is(sub.name, "Rotate")) ApplyRotate(wbId, &e);
  if (Is(sub.name, "BkColor")) ApplyBkColor(wbId, &e);
  if (Is(sub.name, "Indicator")) ApplyIndicator(wbId, &e);
  if (Is(sub.name, "Scroll")) ApplyScroll(wbId, &e);
  if (Is(sub.name, "Action")) ApplyAction(wbId, &e);
  return 1;
}

int XMLDocMsgParser::DeleteWBNode(const char* path) {
  if (container_ == nullptr || path == nullptr || *path == '\0') return 0;
  std::string buf(path);
  PathNode item = Split(buf.data());
  if (!Names(item, "WBItem", "ID")) return 0;
  IWBNetContainer* wb = container_->GetWBContainer(static_cast<uint32_t>(ToInt32(item.attrValue)));
  if (item.rest == nullptr || *item.rest == '\0') {
    // OnNetClose has to come before FreeWBContainer, after which wb must not be used. Deleting a
    // board that does not exist counts as done.
    if (wb != nullptr) {
      wb->OnNetClose();
      container_->FreeWBContainer(wb);
    }
    return 1;
  }
  if (wb == nullptr) return 1;
  PathNode sub = Split(item.rest);
  if (Is(sub.name, "FileList")) {
    // sub.rest may be null when the path ends early; Split then yields empty fields and Names
    // fails, so nothing is removed.
    PathNode file = Split(sub.rest);
    GUID id{};
    if (Names(file, "File", "Guid") && ParseFileGuid(file.attrValue, &id)) wb->OnNetRemoveWBFile(id);
  } else if (Is(sub.name, "Doc")) {
    PathNode page = Split(sub.rest);
    if (!Names(page, "Page", "Id")) return 1;
    PathNode obj = Split(page.rest);
    // A path that stops at a page has no Obj step and deletes nothing; "WBItem ID=5/Doc/Page
    // Id=2/Obj ID=9" removes object 9 from page 2 of board 5.
    if (Names(obj, "Obj", "ID")) {
      wb->OnNetDelObject(ToInt32(page.attrValue), static_cast<uint32_t>(ToInt32(obj.attrValue)));
    }
  }
  return 1;
}

void XMLDocMsgParser::ApplyWBItem(const TiXmlElement* e) {
  int32_t id = 0;
  const char* name = e->Attribute("Name");
  const TiXmlElement* doc = e->FirstChildElement("Doc");
  // The required parts are checked before AllocWBContainer, so an incomplete item does not bring a
  // board into being.
  if (!AttrInt(e, "ID", &id) || name == nullptr || e->FirstChildElement("FileList") == nullptr ||
      e->FirstChildElement("Tool") == nullptr || doc == nullptr) {
    return;
  }
  // Stays 1 when the Doc has no Type, the same default ReadDocXml uses.
  int32_t type = 1;
  AttrInt(doc, "Type", &type);
  uint32_t wbId = static_cast<uint32_t>(id);
  IWBNetContainer* wb = container_->AllocWBContainer(wbId);
  if (wb == nullptr) return;
  wb->SetOpentMode(2);
  wb->SetDocType(static_cast<uint32_t>(type));
  wb->SetName(name);
  // Doc goes first so that the pages are in place before ApplyTool sets the current one. The
  // children not checked above may be missing: each of these methods accepts a null element and
  // does nothing.
  ApplyDoc(wbId, doc);
  ApplyFileList(wbId, e->FirstChildElement("FileList"));
  ApplyTool(wbId, e->FirstChildElement("Tool"));
  ApplyBkColor(wbId, e->FirstChildElement("BkColor"));
  ApplyIndicator(wbId, e->FirstChildElement("Indicator"));
  ApplyScroll(wbId, e->FirstChildElement("Scroll"));
  ApplyAction(wbId, e->FirstChildElement("Action"));
  ApplyRotate(wbId, e->FirstChildElement("Rotate"));
}

void XMLDocMsgParser::ApplyTool(uint32_t wbId, const TiXmlElement* e) {
  IWBNetContainer* wb = e != nullptr ? container_->GetWBContainer(wbId) : nullptr;
  int32_t sel = 0;
  int32_t zoom = 0;
  // Page and zoom are both read before either is set, so an element lacking one of them changes
  // neither.
  if (wb == nullptr || !AttrInt(e, "Sel", &sel) || !AttrInt(e, "Zoom", &zoom)) return;
  wb->OnSetCurPage(static_cast<uint32_t>(sel));
  wb->OnNetSetCurZoom(zoom);
}

void XMLDocMsgParser::ApplyRotate(uint32_t wbId, const TiXmlElement* e) {
  IWBNetContainer* wb = e != nullptr ? container_->GetWBContainer(wbId) : nullptr;
  int32_t angle = 0;
  if (wb != nullptr && AttrInt(e, "Angle", &angle)) wb->OnNetSetRotateAngle(angle);
}

void XMLDocMsgParser::ApplyBkColor(uint32_t wbId, const TiXmlElement* e) {
  IWBNetContainer* wb = e != nullptr ? container_->GetWBContainer(wbId) : nullptr;
  int32_t index = 0;
  if (wb != nullptr && AttrInt(e, "color", &index)) wb->OnNetSetBkColorIndex(static_cast<uint32_t>(index));
}

void XMLDocMsgParser::ApplyIndicator(uint32_t wbId, const TiXmlElement* e) {
  IWBNetContainer* wb = e != nullptr ? container_->GetWBContainer(wbId) : nullptr;
  WBPoint pt;
  if (wb != nullptr && AttrInt(e, "X", &pt.x) && AttrInt(e, "Y", &pt.y)) wb->OnNetSetIndicator(pt);
}

void XMLDocMsgParser::ApplyScroll(uint32_t wbId, const TiXmlElement* e) {
  IWBNetContainer* wb = e != nullptr ? container_->GetWBContainer(wbId) : nullptr;
  WBPoint pt;
  if (wb != nullptr && AttrInt(e, "ptX", &pt.x) && AttrInt(e, "ptY", &pt.y)) wb->OnNetSetScroll(pt);
}

void XMLDocMsgParser::ApplyAction(uint32_t wbId, const TiXmlElement* e) {
  IWBNetContainer* wb = e != nullptr ? container_->GetWBContainer(wbId) : nullptr;
  // An empty Name is still passed on, as Attribute gives an empty string for it and null only when
  // the attribute is missing. WriteWBItemXml writes such an empty Name.
  const char* name = wb != nullptr ? e->Attribute("Name") : nullptr;
  if (name != nullptr) wb->OnNetAction(name);
}

void XMLDocMsgParser::ApplyDoc(uint32_t wbId, const TiXmlElement* e) {
  IWBNetContainer* wb = e != nullptr ? container_->GetWBContainer(wbId) : nullptr;
  WBItemData* data = wb != nullptr ? wb->GetItemData() : nullptr;
  // The document is read straight into the board's own data, and OnNetOpen follows only when
  // ReadDocXml succeeded, so it finds the new pages already there.
  if (data != nullptr && ReadDocXml(data->doc, e)) wb->OnNetOpen();
}

void XMLDocMsgParser::ApplyFile(uint32_t wbId, const TiXmlElement* e) {
  IWBNetContainer* wb = e != nullptr ? container_->GetWBContainer(wbId) : nullptr;
  if (wb == nullptr) return;
  const char* guidText = e->Attribute("Guid");
  const char* link = e->Attribute("Link");
  int32_t appId = 0;
  int32_t checkCode = 0;
  // All four attributes must be present, though a number that is not readable counts as 0.
  if (guidText == nullptr || link == nullptr || !AttrInt(e, "AppID", &appId) || !AttrInt(e, "CheckCode", &checkCode)) {
    return;
  }
  // A file without a readable id could never be fetched.
  GUID id{};
  if (!ParseFileGuid(guidText, &id)) return;
  // AppID keeps its low 16 bits: 65537 arrives as 1.
  wb->OnNetRecvWBFile(id, link, static_cast<uint16_t>(appId), static_cast<uint32_t>(checkCode));
}

void XMLDocMsgParser::ApplyFileList(uint32_t wbId, const TiXmlElement* e) {
  if (e == nullptr) return;
  for (const TiXmlElement* f = e->FirstChildElement("File"); f != nullptr; f = f->NextSiblingElement("File")) {
    ApplyFile(wbId, f);
  }
}

void XMLDocMsgParser::ApplyWBSel(const TiXmlElement* e) {
  int32_t sel = 0;
  if (e == nullptr || !AttrInt(e, "Sel", &sel)) return;
  // Activates a board that already exists; a selection naming an unknown one is ignored.
  if (IWBNetContainer* wb = container_->GetWBContainer(static_cast<uint32_t>(sel))) wb->OnNetActive();
}

void XMLDocMsgParser::ApplyByName(uint32_t wbId, const TiXmlElement* e) {
  const std::string& name = e->ValueStr();
  if (name == "FileList") ApplyFileList(wbId, e);
  if (name == "Tool") ApplyTool(wbId, e);
  if (name == "Rotate") ApplyRotate(wbId, e);
  if (name == "BkColor") ApplyBkColor(wbId, e);
  if (name == "Doc") ApplyDoc(wbId, e);
}

// path is what follows "Doc/" and must start with a page step. Elements of xml that are not an Obj
// with a Type are passed over, and the ones after them are still tried.
void XMLDocMsgParser::InsertWBDocNode(uint32_t wbId, char* path, const char* xml) {
  IWBNetContainer* wb = container_->GetWBContainer(wbId);
  if (wb == nullptr || path == nullptr || *path == '\0') return;
  PathNode page = Split(path);
  if (!Names(page, "Page", "Id")) return;
  int32_t pageNo = ToInt32(page.attrValue);
  ForEachElement(xml, [&](const TiXmlElement& e) {
    int32_t type = 0;
    if (e.ValueStr() != "Obj" || !AttrInt(&e, "Type", &type)) return;
    std::unique_ptr<WBGraphicsObj> obj(CreateGraphicsObj(static_cast<uint32_t>(type)));
    // The board is offered an object only after it was read and found valid. When OnNetAddObject
    // answers true the board owns it and release() lets go; in the other cases the unique_ptr
    // deletes it.
    if (obj != nullptr && ReadObjectXml(&e, obj.get()) && wb->OnNetAddObject(pageNo, obj.get())) obj.release();
  });
}

void XMLDocMsgParser::ApplyFileNodes(uint32_t wbId, const char* xml) {
  ForEachElement(xml, [&](const TiXmlElement& e) {
    if (e.ValueStr() == "File") ApplyFile(wbId, &e);
  });
}

void XMLDocMsgParser::ReplaceDocNode(uint32_t wbId, char* path, const char* xml) {
  IWBNetContainer* wb = container_->GetWBContainer(wbId);
  if (wb == nullptr || path == nullptr) return;
  PathNode page = Split(path);
  if (!Names(page, "Page", "Id")) return;
  PathNode obj = Split(page.rest);
  // The ID in the path must be present but is not used further: the board gets the page number and
  // the received object, whose id comes from xml.
  if (!Names(obj, "Obj", "ID")) return;
  TiXmlElement e("");
  int32_t type = 0;
  if (!ParseOne(xml, &e) || !AttrInt(&e, "Type", &type)) return;
  std::unique_ptr<WBGraphicsObj> received(CreateGraphicsObj(static_cast<uint32_t>(type)));
  if (received != nullptr && ReadObjectXml(&e, received.get())) {
    // Ownership stays here, unlike in InsertWBDocNode: received is deleted on return, so the board
    // must copy what it wants to keep.
    wb->OnNetModifyObject(ToInt32(page.attrValue), received.get());
  }
}

}  // namespace multiwhiteboard
