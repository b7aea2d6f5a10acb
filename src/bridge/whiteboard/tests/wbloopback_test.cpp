// The whiteboard adaptors over loopback against the whiteboard test server:
// one participant is the app side (the operations adaptor, its callback
// object and a recording receiver), the other a bare whiteboard component.
// Strokes drawn on either side reach the other converted; once the adaptor
// is released its callback object gets nothing (the sanitiser shows any
// callback on the deleted object).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge/multiwboperateadaptor.h"
#include "bridge/wbconvert.h"
#include "filetransfer/cfilemanager.h"
#include "filetransfer/filemanager.h"
#include "multiwhiteboard/multiwbcontainer.h"
#include "multiwhiteboard/multiwhiteboardimp.h"
#include "multiwhiteboard/wbcontainer.h"
#include "multiwhiteboard/wbxmldoc.h"
#include "sessionmanager/wsession.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/filelistsupport.h"
#include "servers/sessionhost/serverhost.h"
#include "testing/temphome.h"
#include "testing/wblinenotify.h"
#include "testing/wbmember.h"
#include "wbrecorder.h"
#include "servers/whiteboard/wbserver.h"

namespace {

namespace mw = multiwhiteboard;
using servers::whiteboard::WBServer;
using testing_support::WaitUntil;
using wbbridge_testing::RecordingReceiver;

const servers::whiteboard::WBServer::RoomId kBridgeRoom = {0x51, 0x43, 0x65, 0x87, 0xa9, 0xcb, 0xed, 0x0f,
                                          0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf2};
constexpr uint16_t kBridgeAppId = testing_support::kWBMemberAppId;

// One whiteboard component with its own session manager and file list,
// joined to the room with the notify it is given.
class BridgeMember : public testing_support::WBMember {
 public:
  using testing_support::WBMember::WBMember;
  // Starts the join (the document arrives later through the notify).
  bool Create(const std::string& link, uint32_t user, mw::IMultiWhiteBoardNotify* notify) {
    return testing_support::WBMember::Create(kBridgeRoom, kBridgeAppId, link, user, notify);
  }
};

class WBBridgeLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionTimes t = GetSessionTimes();
    t.checkPeriod = 100;
    t.ackInterval = 100;
    SetSessionTimes(t);
    ASSERT_TRUE(factory_.ok());
    servers::whiteboard::WBServer::Options options;
    options.appId = kBridgeAppId;
    ASSERT_TRUE(server_.Start(options));
    // The app side's whiteboard: the component joined with the adaptor's
    // callback object, as the container would create it.
    bridge::MultiWBOperateAdaptor::setWhiteBoardFactory([this](mw::IMultiWhiteBoardNotify* notify) {
      appMember_ = std::make_unique<BridgeMember>(&factory_, home_.path() + "app/");
      return appMember_->Create(server_.AddrLink(), 1, notify) ? appMember_->wb : nullptr;
    });
  }
  void TearDown() override {
    adaptor_.reset();
    bridge::MultiWBOperateAdaptor::setWhiteBoardFactory(nullptr);
    appMember_.reset();
    other_.reset();
    server_.Stop();
    SetSessionTimes(SessionTimes{});
  }

  // The app side joined with all rights, then the other participant.
  void JoinBoth() {
    adaptor_ = std::make_unique<bridge::MultiWBOperateAdaptor>(receiver_);
    ASSERT_NE(bridge::MultiWBOperateAdaptor::whiteBoard(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return receiver_->Has("doc"); }));
    EXPECT_EQ(adaptor_->setAccessMode(mw::WB_ACCESS_ALL), 0);
    ASSERT_TRUE(appMember_->RightsApplied(mw::WB_ACCESS_ALL));
    other_ = std::make_unique<BridgeMember>(&factory_, home_.path() + "other/");
    ASSERT_TRUE(other_->Create(server_.AddrLink(), 2, &otherNotify_));
    ASSERT_TRUE(WaitUntil([&] { return otherNotify_.Has("doc"); }));
    other_->wb->SetAccessMode(mw::WB_ACCESS_ALL);
    ASSERT_TRUE(other_->RightsApplied(mw::WB_ACCESS_ALL));
  }

  testing_support::TempHome home_;
  testing_support::TransferFactory factory_;
  servers::whiteboard::WBServer server_{&factory_};
  std::shared_ptr<RecordingReceiver> receiver_ = std::make_shared<RecordingReceiver>();
  std::unique_ptr<BridgeMember> appMember_;
  std::unique_ptr<bridge::MultiWBOperateAdaptor> adaptor_;
  std::unique_ptr<BridgeMember> other_;
  testing_support::WBLineNotify otherNotify_;
};

// An object of one of the kinds the engine carries (types 1 to 10), with
// every field its wire form holds set to a value other than its default.
mw::WBGraphicsObj* LoopbackObject(uint32_t type) {
  mw::WBGraphicsObj* obj = mw::CreateGraphicsObj(type);
  auto* points = static_cast<mw::WBPointGraphics*>(obj);
  if (mw::GraphicsCast<mw::WBPlaneGraphics>(obj) != nullptr) {
    mw::SetRectPoints(obj, mw::WBRect{10, 20, 110, 70});
  } else {
    points->points = {{-5, 12}, {20, 30}, {40, 10}};
  }
  points->pointWidth = 3;
  points->pointColor = 0x000000FF;  // red
  if (auto* line = mw::GraphicsCast<mw::WBLineGraphics>(obj)) line->lineStyle = 2;
  if (auto* plane = mw::GraphicsCast<mw::WBPlaneGraphics>(obj)) {
    plane->fillMode = 1;
    plane->brushColor = 0x00FF0000;  // blue
    plane->brushStyle = 1;
  }
  if (auto* text = mw::GraphicsCast<mw::WBTextGraphics>(obj)) {
    text->text = "Grüße";
    text->font.weight = 700;
  }
  if (auto* picture = mw::GraphicsCast<mw::WBPictureGraphics>(obj)) picture->fileName = "scan.png";
  return obj;
}

TEST_F(WBBridgeLoopbackTest, StrokesOfTheOtherParticipantReachTheReceiverConverted) {
  ASSERT_NO_FATAL_FAILURE(JoinBoth());
  const uint32_t id = other_->wb->Open("Plan", nullptr, 0);
  ASSERT_GT(id, 1u);
  const std::string n = std::to_string(id);
  ASSERT_TRUE(WaitUntil([&] { return receiver_->Has("ready " + n); }));
  EXPECT_EQ(receiver_->StartingWith("add "), std::vector<std::string>{"add " + n + " [Plan] 1"});

  // The board's record arrived whole, its GUID as comma text.
  const auto data = receiver_->LastData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->m_status.m_name, "Plan");
  const mw::WBItemData* item = other_->Item(id);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(data->m_document.m_file_guid, bridge::GuidText(item->doc.docGuid));
  EXPECT_EQ(data->m_document.m_file_guid.size(), 42u);
  EXPECT_EQ(data->m_document.m_page_vector.size(), item->doc.pages.size());

  // Every kind the engine carries, in type order.
  constexpr uint32_t kKinds = 10;
  std::vector<uint32_t> ids;
  for (uint32_t type = 1; type <= kKinds; ++type) {
    mw::WBGraphicsObj* obj = LoopbackObject(type);
    ids.push_back(obj->id);
    ASSERT_EQ(other_->wb->AddObject(id, 1, obj), S_OK) << type;
  }
  ASSERT_TRUE(WaitUntil([&] { return receiver_->Objects().size() >= kKinds; }))
      << ::testing::PrintToString(receiver_->Lines());
  const auto objects = receiver_->Objects();
  ASSERT_EQ(objects.size(), kKinds);
  const std::vector<std::string> rect = {"{10, 20}", "{60, 20}", "{110, 20}", "{110, 45}",
                                         "{110, 70}", "{60, 70}", "{10, 70}", "{10, 45}"};
  for (uint32_t type = 1; type <= kKinds; ++type) {
    const auto& obj = objects[type - 1];
    SCOPED_TRACE("type " + std::to_string(type));
    EXPECT_EQ(obj->m_obj_type, type);
    EXPECT_EQ(obj->m_id, ids[type - 1]);
    const auto* point = dynamic_cast<const bridge::WBPointGraphics*>(obj.get());
    ASSERT_NE(point, nullptr);
    if (type <= 4) {  // line kinds: every field travels
      const auto* line = dynamic_cast<const bridge::WBLineGraphics*>(obj.get());
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->m_point, (std::vector<std::string>{"{-5, 12}", "{20, 30}", "{40, 10}"}));
      EXPECT_EQ(line->m_point_width, 3);
      ASSERT_TRUE(line->m_point_color.has_value());
      EXPECT_EQ(wbbridge_testing::ColorLine(*line->m_point_color), "1.000/0.000/0.000");
      EXPECT_EQ(line->m_line_style, 2);
    } else if (type <= 7) {  // shapes: two corners become the eight rectangle points
      const auto* plane = dynamic_cast<const bridge::WBPlaneGraphics*>(obj.get());
      ASSERT_NE(plane, nullptr);
      EXPECT_EQ(plane->m_point, rect);
      ASSERT_TRUE(plane->m_point_color.has_value());
      EXPECT_EQ(wbbridge_testing::ColorLine(*plane->m_point_color), "1.000/0.000/0.000");
      EXPECT_EQ(plane->m_fill_mode, 1);
      ASSERT_TRUE(plane->m_brush_color.has_value());
      EXPECT_EQ(wbbridge_testing::ColorLine(*plane->m_brush_color), "0.000/0.000/1.000");
      EXPECT_EQ(plane->m_brush_style, 1);
    } else if (type == 9) {  // a hand mark is its one point
      EXPECT_EQ(point->m_point, std::vector<std::string>{"{-5, 12}"});
    } else {
      EXPECT_EQ(point->m_point, rect);
    }
  }
  const auto* text = dynamic_cast<const bridge::WBTextGraphics*>(objects[7].get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->m_text, "Grüße");
  EXPECT_EQ(text->fontWeight, 700);
  const auto* picture = dynamic_cast<const bridge::WBPictureGraphics*>(objects[9].get());
  ASSERT_NE(picture, nullptr);
  const auto* sentPicture = mw::GraphicsCast<mw::WBPictureGraphics>(other_->Item(id)->doc.pages[0]->objects[9].get());
  ASSERT_NE(sentPicture, nullptr);
  EXPECT_EQ(picture->m_file_guid, bridge::GuidText(sentPicture->fileGuid));
  EXPECT_EQ(picture->m_file_guid.size(), 42u);
  EXPECT_EQ(picture->m_file_name, "scan.png");

  // The rest of a board's course: scroll, background, removal.
  const mw::WBPoint scroll{-5, 12};
  ASSERT_EQ(other_->wb->SetScroll(id, &scroll), S_OK);
  ASSERT_EQ(other_->wb->SetBkColorIndex(id, 2), S_OK);
  ASSERT_EQ(other_->wb->DelObject(id, 1, ids[2]), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return receiver_->Has("obj- " + n + " 1 " + std::to_string(ids[2])); }));
  EXPECT_TRUE(receiver_->Has("scroll " + n + " (-5.0,12.0)"));
  EXPECT_TRUE(receiver_->Has("bk " + n + " 0.980/0.980/0.922 0.980/0.980/0.922"));
}

TEST_F(WBBridgeLoopbackTest, AdaptorStrokeReachesTheOtherParticipantUnderItsNewId) {
  ASSERT_NO_FATAL_FAILURE(JoinBoth());
  const uint32_t id = adaptor_->openWithFilePath("Sketch", {0, 0}, 0);
  ASSERT_GT(id, 1u);
  const std::string n = std::to_string(id);
  ASSERT_TRUE(WaitUntil([&] { return otherNotify_.Has("ready " + n); }));

  bridge::WBPencilGraphics pencil;
  pencil.m_obj_type = 3;
  pencil.m_point = {"{1.9, 2.2}", "{-3.5, 4}", "{100, 200}"};
  pencil.m_point_width = 6;
  pencil.m_point_color = bridge::Color{0, 0, 1, 1};
  pencil.m_line_style = 2;
  adaptor_->addObject(id, 1, &pencil);
  ASSERT_NE(pencil.m_id, 0u);
  ASSERT_TRUE(WaitUntil([&] { return otherNotify_.Has("obj+ " + n + " 1 " + std::to_string(pencil.m_id)); }));
  // The local engine does not report its own stroke back.
  EXPECT_TRUE(receiver_->Objects().empty());
  const mw::WBItemData* item = other_->Item(id);
  ASSERT_NE(item, nullptr);
  ASSERT_FALSE(item->doc.pages.empty());
  ASSERT_EQ(item->doc.pages[0]->objects.size(), 1u);
  const auto* got = mw::GraphicsCast<mw::WBLineGraphics>(item->doc.pages[0]->objects[0].get());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->id, pencil.m_id);
  EXPECT_EQ(got->type, 3u);
  EXPECT_EQ(got->points, (std::vector<mw::WBPoint>{{1, 2}, {-3, 4}, {100, 200}}));
  EXPECT_EQ(got->pointWidth, 6);
  EXPECT_EQ(got->pointColor, 0x00FF0000u);
  EXPECT_EQ(got->lineStyle, 2u);

  // Removal by the id written back.
  adaptor_->delObject(id, 1, static_cast<int32_t>(pencil.m_id));
  ASSERT_TRUE(WaitUntil([&] { return otherNotify_.Has("obj- " + n + " 1 " + std::to_string(pencil.m_id)); }));
}

TEST_F(WBBridgeLoopbackTest, ReleasedAdaptorGetsNoCallback) {
  ASSERT_NO_FATAL_FAILURE(JoinBoth());
  const uint32_t id = other_->wb->Open("Plan", nullptr, 0);
  ASSERT_GT(id, 1u);
  ASSERT_TRUE(WaitUntil([&] { return receiver_->Has("ready " + std::to_string(id)); }));
  adaptor_.reset();
  ASSERT_EQ(bridge::MultiWBOperateAdaptor::whiteBoard(), nullptr);
  const size_t before = receiver_->Count();
  const uint64_t edits = server_.AppliedEdits();
  // The other participant keeps drawing; the server applies and relays it.
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(other_->wb->AddObject(id, 1, LoopbackObject(mw::kWBTypePencil)), S_OK);
  ASSERT_TRUE(server_.WaitFor([&] { return server_.AppliedEdits() >= edits + 5; }));
  EXPECT_EQ(receiver_->Count(), before);
  // The app side left the room: nothing more is relayed to it.
  EXPECT_TRUE(server_.WaitFor([&] {
    for (const auto& s : server_.Sessions())
      if (s.firstValue == 1 && s.loggedIn) return false;
    return true;
  }));
}

}  // namespace
