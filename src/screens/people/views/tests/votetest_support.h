#pragma once
// Helpers of the vote screens' widget tests: votes built as the engine
// holds them, the answer's bytes as the conference writer sends them, the
// string tables, clicks where a user clicks and screenshots.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/msgwriteradaptor.h"
#include "bridge/voteconvert.h"
#include "bridge/voteobjects.h"
#include "conference/cmdframe.h"
#include "conference/confmsgprocessor.h"
#include "conference/voteinfo.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "testing/inertsessionmanager.h"
#include "testing/qtwidgets.h"

namespace vote_views_test {

// An option: its text, whether the local user chose it, its votes.
struct Option {
  std::string text;
  bool local = false;
  uint32_t count = 0;
};
struct Item {
  uint32_t type;  // 1 single, 2 multiple choice
  std::string question;
  std::vector<Option> options;
};

inline std::shared_ptr<bridge::CVoteInfoObj> MakeVote(uint32_t id, const std::string& name, uint64_t initiator,
                                                      const std::vector<Item>& items) {
  auto record = std::make_unique<CVoteInfo>();
  record->VoteID = id;
  record->Name = name;
  record->CreatorID = static_cast<uint32_t>(initiator);
  for (const Item& item : items) {
    VoteItem engine;
    engine.Type = item.type;
    engine.Content = item.question;
    for (const Option& o : item.options) {
      VoteOption option;
      option.Text = o.text;
      option.LocalSelected = o.local ? 1 : 0;
      option.Count = o.count;
      engine.Options.push_back(option);
    }
    record->Items.push_back(engine);
  }
  auto vote = std::make_shared<bridge::CVoteInfoObj>();
  vote->setVoteInfo(std::move(record));
  vote->setDwSrcUserID(initiator);
  return vote;
}

// Keeps every frame the writer sends.
class CapturingSessions : public testing_support::InertSessionManager {
 public:
  HRESULT SendData(uint16_t, const uint8_t* data, uint32_t len) override {
    frames.emplace_back(data, data + len);
    return S_OK;
  }
  std::vector<std::vector<uint8_t>> frames;
};

// The conference writer over the capturing sessions, with the adaptor the
// screens write through, and the sent commands' texts.
class CapturedWriter {
 public:
  CapturedWriter() {
    EXPECT_TRUE(processor_.Init(&sessions_));
    processor_.SetSessionID(3);
    decoder_.Init(1);
  }
  ~CapturedWriter() { processor_.Release(); }
  bridge::ConfMsgWriterAdaptor* adaptor() { return &adaptor_; }
  void clear() { sessions_.frames.clear(); }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& frame : sessions_.frames) {
      const char* text = nullptr;
      uint32_t len = 0;
      out.push_back(decoder_.DecodeFrame(frame.data(), static_cast<uint32_t>(frame.size()), &text, &len)
                        ? std::string(text, len)
                        : std::string("<undecodable>"));
    }
    return out;
  }

 private:
  CapturingSessions sessions_;
  CConfMsgProcessor processor_;
  ConfMsgFrameCodec decoder_;
  bridge::ConfMsgWriterAdaptor adaptor_{&processor_};
};

// The English table for the screens and the bridge's mark.
inline void UseStringTables() {
  shell::LocalizedStrings::Instance().OnLanguage("en");
  auto lookup = [](const std::string& key) { return shell::LocalizedStrings::CommonString(key); };
  shell::views::SetTextLookup(lookup);
  bridge::SetVoteTextLookup(lookup);
}
inline std::string En(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }

// A left click where a user would click: on whatever the window shows at
// the centre of w (a widget that takes no mouse lets it through).
inline void ClickAsUser(QWidget* window, QWidget* w) {
  const QPoint p = w->mapTo(window, w->rect().center());
  QWidget* target = window->childAt(p);
  if (target == nullptr) target = window;
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window, p));
  testing_support::PumpEvents();
}

inline QImage Shot(QWidget* w, const std::string& name) {
  QImage img = testing_support::GrabImage(w);
  img.save(QString::fromStdString(testing_support::ScreensDir() + "/" + name + ".png"), "PNG");
  return img;
}

inline std::string SizeName(const QSize& s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }

}  // namespace vote_views_test
