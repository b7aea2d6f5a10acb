#pragma once
// Applies what the whiteboard server sends (whole document, inserted,
// replaced and deleted nodes) to the engine's whiteboards.
#include <cstdint>
#include <mutex>

#include "framework/wtypes.h"
#include "multiwhiteboard/wbgraphics.h"
#include "multiwhiteboard/wbxmldoc.h"

class TiXmlElement;

namespace multiwhiteboard {

// The network side of one whiteboard: what the server's changes call.
class IWBNetContainer {
 public:
  virtual ~IWBNetContainer() = default;
  virtual void SetOpentMode(uint32_t mode) = 0;
  virtual void SetDocType(uint32_t type) = 0;
  virtual void SetName(const char* name) = 0;
  virtual WBItemData* GetItemData() = 0;
  virtual void OnNetOpen() = 0;
  virtual void OnNetClose() = 0;
  virtual void OnNetSetBkColorIndex(uint32_t index) = 0;
  virtual void OnSetCurPage(uint32_t page) = 0;
  virtual void OnNetSetCurZoom(int32_t zoom) = 0;
  virtual void OnNetSetRotateAngle(int32_t angle) = 0;
  virtual void OnNetSetScroll(const WBPoint& pt) = 0;
  virtual void OnNetActive() = 0;
  virtual void OnNetAction(const char* name) = 0;
  virtual void OnNetSetIndicator(const WBPoint& pt) = 0;
  // True when the page took the object; otherwise the caller still owns it.
  virtual bool OnNetAddObject(int32_t page, WBGraphicsObj* obj) = 0;
  // The object stays the caller's.
  virtual void OnNetModifyObject(int32_t page, WBGraphicsObj* obj) = 0;
  virtual void OnNetDelObject(int32_t page, uint32_t objId) = 0;
  virtual void OnNetRecvWBFile(const GUID& fileGuid, const char* link, uint16_t appId, uint32_t checkCode) = 0;
  virtual void OnNetRemoveWBFile(const GUID& fileGuid) = 0;
};

// What the parser asks of the whiteboard core.
class IMultiWBContainer {
 public:
  virtual ~IMultiWBContainer() = default;
  virtual IWBNetContainer* AllocWBContainer(uint32_t wbId) = 0;
  virtual void FreeWBContainer(IWBNetContainer* wb) = 0;
  virtual IWBNetContainer* GetWBContainer(uint32_t wbId) = 0;
  virtual void OnLoginRep(uint32_t result) = 0;
  virtual void OnBye() = 0;
  virtual void OnClearDoc() = 0;
  virtual void OnGetDocRep() = 0;
};

// One component of a node path: "Name" or "Name attr=value". Pointers into
// the path text, which is cut at the component's "/"; null when absent.
struct PathNode {
  char* name = nullptr;
  char* attrName = nullptr;
  char* attrValue = nullptr;
  char* rest = nullptr;
};
// Takes the first component of path (changed in place).
PathNode SplitPathNode(char* path);

class IXMLDocMsgParser {
 public:
  virtual ~IXMLDocMsgParser() = default;
  virtual void OnLoginRep(uint16_t result) = 0;
  virtual void OnBye() = 0;
  virtual void OnClearDoc() = 0;
  virtual int ParseDocument(const char* xml, uint32_t length) = 0;
  virtual int InsertWBFileNode(uint8_t flagA, uint8_t flagB, const char* path, const char* nodeName,
                               const char* xml) = 0;
  virtual int ReplaceWBNode(const char* path, const char* xml) = 0;
  virtual int DeleteWBNode(const char* path) = 0;

 protected:
  std::mutex lock_;
  IMultiWBContainer* container_ = nullptr;
};

class XMLDocMsgParser : public IXMLDocMsgParser {
 public:
  void SetContainer(IMultiWBContainer* container) { container_ = container; }

  void OnLoginRep(uint16_t result) override;
  void OnBye() override;
  void OnClearDoc() override;
  int ParseDocument(const char* xml, uint32_t length) override;
  int InsertWBFileNode(uint8_t flagA, uint8_t flagB, const char* path, const char* nodeName,
                       const char* xml) override;
  int ReplaceWBNode(const char* path, const char* xml) override;
  int DeleteWBNode(const char* path) override;

 private:
  void ApplyWBItem(const TiXmlElement* e);
  void ApplyTool(uint32_t wbId, const TiXmlElement* e);
  void ApplyRotate(uint32_t wbId, const TiXmlElement* e);
  void ApplyBkColor(uint32_t wbId, const TiXmlElement* e);
  void ApplyIndicator(uint32_t wbId, const TiXmlElement* e);
  void ApplyScroll(uint32_t wbId, const TiXmlElement* e);
  void ApplyAction(uint32_t wbId, const TiXmlElement* e);
  void ApplyDoc(uint32_t wbId, const TiXmlElement* e);
  void ApplyFile(uint32_t wbId, const TiXmlElement* e);
  void ApplyFileList(uint32_t wbId, const TiXmlElement* e);
  void ApplyWBSel(const TiXmlElement* e);
  void ApplyByName(uint32_t wbId, const TiXmlElement* e);
  void InsertWBDocNode(uint32_t wbId, char* path, const char* xml);
  void ApplyFileNodes(uint32_t wbId, const char* xml);
  void ReplaceDocNode(uint32_t wbId, char* path, const char* xml);
};

}  // namespace multiwhiteboard
