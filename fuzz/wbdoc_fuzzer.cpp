// Feeds arbitrary whiteboard node messages to the document parser, over
// whiteboards that keep what they are given, and writes every whiteboard back
// after each message so that the writers see whatever the readers let in.
//
// Input: records of [control byte][length, 16-bit little-endian][bytes].
// Control bits 0-1: 0 whole document, 1 insert, 2 replace, 3 delete. The bytes
// are the node path, a zero byte, then the XML (no zero: XML only).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <tinyxml.h>

#include "multiwhiteboard/xmldocmsgparser.h"

using namespace multiwhiteboard;

namespace {

class KeepingWB : public IWBNetContainer {
 public:
  void SetOpentMode(uint32_t) override {}
  void SetDocType(uint32_t type) override { data.doc.docType = type; }
  void SetName(const char* name) override { data.status.name = name; }
  WBItemData* GetItemData() override { return &data; }
  void OnNetOpen() override {}
  void OnNetClose() override {}
  void OnNetSetBkColorIndex(uint32_t index) override { data.status.bkColorIndex = index; }
  void OnSetCurPage(uint32_t page) override { data.status.curPage = page; }
  void OnNetSetCurZoom(int32_t zoom) override { data.status.zoom = zoom; }
  void OnNetSetRotateAngle(int32_t angle) override { data.status.rotateAngle = angle; }
  void OnNetSetScroll(const WBPoint& pt) override { data.status.scroll = pt; }
  void OnNetActive() override {}
  void OnNetAction(const char*) override {}
  void OnNetSetIndicator(const WBPoint& pt) override { data.status.indicator = pt; }
  bool OnNetAddObject(int32_t page, WBGraphicsObj* obj) override {
    WBPageInfo* p = Page(page);
    if (p == nullptr) return false;
    MakeObjectIdUnique(*p, obj);
    p->objects.emplace_back(obj);
    return true;
  }
  void OnNetModifyObject(int32_t page, WBGraphicsObj* obj) override {
    if (WBPageInfo* p = Page(page)) {
      for (auto& stored : p->objects) {
        if (stored->id == obj->id) CopyGraphicsObj(stored.get(), obj);
      }
    }
  }
  void OnNetDelObject(int32_t page, uint32_t objId) override {
    if (WBPageInfo* p = Page(page)) std::erase_if(p->objects, [objId](const auto& o) { return o->id == objId; });
  }
  void OnNetRecvWBFile(const GUID&, const char*, uint16_t, uint32_t) override {}
  void OnNetRemoveWBFile(const GUID&) override {}

  WBItemData data;

 private:
  WBPageInfo* Page(int32_t page) {
    if (page < 1 || static_cast<size_t>(page) > data.doc.pages.size()) return nullptr;
    return data.doc.pages[static_cast<size_t>(page) - 1].get();
  }
};

class KeepingCore : public IMultiWBContainer {
 public:
  IWBNetContainer* AllocWBContainer(uint32_t wbId) override {
    if (boards.size() >= 16 && boards.count(wbId) == 0) return nullptr;
    auto& slot = boards[wbId];
    if (slot == nullptr) slot = std::make_unique<KeepingWB>();
    return slot.get();
  }
  void FreeWBContainer(IWBNetContainer* wb) override {
    std::erase_if(boards, [wb](const auto& entry) { return entry.second.get() == wb; });
  }
  IWBNetContainer* GetWBContainer(uint32_t wbId) override {
    auto it = boards.find(wbId);
    return it == boards.end() ? nullptr : it->second.get();
  }
  void OnLoginRep(uint16_t) override {}
  void OnBye() override {}
  void OnClearDoc() override { boards.clear(); }
  void OnGetDocRep() override {}

  std::map<uint32_t, std::unique_ptr<KeepingWB>> boards;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  KeepingCore core;
  XMLDocMsgParser parser;
  parser.SetContainer(&core);
  size_t at = 0;
  while (size - at >= 3) {
    uint8_t control = data[at];
    size_t len = std::min<size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
    std::string bytes(reinterpret_cast<const char*>(data + at + 3), len);
    at += 3 + len;
    size_t zero = bytes.find('\0');
    std::string path = zero == std::string::npos ? std::string() : bytes.substr(0, zero);
    std::string xml = zero == std::string::npos ? bytes : bytes.substr(zero + 1);
    xml = xml.c_str();  // up to its first zero, as a message's text
    switch (control & 3) {
      case 0: parser.ParseDocument(xml.data(), static_cast<uint32_t>(xml.size())); break;
      case 1: parser.InsertWBFileNode(2, 0, path.c_str(), nullptr, xml.c_str()); break;
      case 2: parser.ReplaceWBNode(path.c_str(), xml.c_str()); break;
      default: parser.DeleteWBNode(path.c_str()); break;
    }
    for (const auto& [id, wb] : core.boards) {
      TiXmlElement item("WBItem");
      WriteWBItemXml(id, wb->data, &item);
      (void)PrintXml(item);
    }
  }
  return 0;
}
