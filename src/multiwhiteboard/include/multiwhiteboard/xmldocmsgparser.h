/*
 * Splits the work in two layers: public overrides receive login results, XML text and node paths,
 * and most private steps take one parsed element together with the id of the whiteboard it
 * concerns. The class declares no data of its own, so what a message changes is kept elsewhere,
 * not between calls here.
 */
#pragma once
// Applies what the whiteboard server sends (whole document, inserted,
// replaced and deleted nodes) to the engine's whiteboards.
#include <cstdint>

#include "framework/wtypes.h"
#include "multiwhiteboard/wbgraphics.h"
#include "multiwhiteboard/wbmsginterfaces.h"
#include "multiwhiteboard/wbxmldoc.h"

class TiXmlElement;

namespace multiwhiteboard {

class XMLDocMsgParser : public IXMLDocMsgParser {
 public:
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
  // The path is writable here, while the public methods receive a const one, so a caller has to
  // hand over a buffer of its own. ReplaceDocNode asks for the same.
  void InsertWBDocNode(uint32_t wbId, char* path, const char* xml);
  void ApplyFileNodes(uint32_t wbId, const char* xml);
  void ReplaceDocNode(uint32_t wbId, char* path, const char* xml);
};

}  // namespace multiwhiteboard
