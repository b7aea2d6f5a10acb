/*
 * Turns whiteboard callbacks into strings that a test can wait for and compare exactly. Simple
 * callbacks build their line and pass it to Add, while those that carry a pointer to keep store
 * line and pointer under a single lock, so a test that has seen the line also finds the pointer.
 * The reading methods take the same mutex and return copies, which lets a test poll and loop over
 * results while callbacks keep arriving. ColorLine and PointLine fix the number of decimals so
 * that expected lines can be written by hand.
 */
#pragma once
// A whiteboard receiver for tests: every message becomes one line of text,
// kept in order under a lock (messages come on the whiteboard's thread),
// with the converted objects kept beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/multiwbnotifyadaptor.h"

namespace wbbridge_testing {

// Three decimals hide the rounding of a division by 255: a channel of 250 is 0.98039 and prints as
// 0.980. Alpha is left out, so a test that cares about it must look at the colour itself.
inline std::string ColorLine(const bridge::Color& c) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f/%.3f/%.3f", c.red, c.green, c.blue);
  return text;
}

// One decimal and no blank after the comma, so (-5, 12) reads "(-5.0,12.0)", unlike the "{-5, 12}"
// text of converted points.
inline std::string PointLine(const bridge::WBPointValue& p) {
  char text[64];
  std::snprintf(text, sizeof text, "(%.1f,%.1f)", p.x, p.y);
  return text;
}

// Lines and objects are only appended, whereas data_ and picture_ keep just the latest one. The
// shared pointers keep recorded objects alive after their callback has returned.
class RecordingReceiver : public bridge::MultiWBOperateDelegate {
 public:
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> g(mu_);
    return lines_.size();
  }
  // Matches the whole line, so "ready 1" is not found in "ready 12". It tells that the line has
  // come, not how often or in what order.
  bool Has(const std::string& line) const {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& l : lines_)
      if (l == line) return true;
    return false;
  }
  std::vector<std::string> StartingWith(const std::string& prefix) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::string> found;
    // A line shorter than the prefix compares unequal, and an empty prefix matches every line.
    for (const auto& l : lines_)
      if (l.compare(0, prefix.size(), prefix) == 0) found.push_back(l);
    return found;
  }
  // Objects of OnAddWBObject and OnModifyWBObject, in order.
  std::vector<std::shared_ptr<bridge::WBGraphicsObj>> Objects() const {
    std::lock_guard<std::mutex> g(mu_);
    return objects_;
  }
  // Null before the first OnInitWB and also when the latest one carried null; the " null" ending
  // of the "init" line tells the two apart.
  std::shared_ptr<bridge::WBData> LastData() const {
    std::lock_guard<std::mutex> g(mu_);
    return data_;
  }
  std::shared_ptr<bridge::WBPictureGraphics> LastPicture() const {
    std::lock_guard<std::mutex> g(mu_);
    return picture_;
  }

  // The answer OnAddWB gives. It is read without the lock on the callback's thread, so set it
  // before callbacks can arrive.
  bool addAnswer = true;

  void OnConnectFail() override { Add("connectfail"); }
  void OnLoginRep(int32_t result) override { Add("login " + std::to_string(result)); }
  void OnLogout(uint32_t reason) override { Add("logout " + std::to_string(reason)); }
  void OnGetDocRep() override { Add("doc"); }
  void OnCloseAllWB() override { Add("closeall"); }
  bool OnAddWB(uint32_t id, const std::string& name, int32_t docType) override {
    Add("add " + std::to_string(id) + " [" + name + "] " + std::to_string(docType));
    return addAnswer;
  }
  void OnInitWB(uint32_t id, std::shared_ptr<bridge::WBData> data) override {
    // Locks here instead of calling Add, so that line and data appear together. The name has to be
    // read for the line before data is moved away.
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back("init " + std::to_string(id) + (data ? " [" + data->m_status.m_name + "]" : " null"));
    data_ = std::move(data);
  }
  void OnWBReady(uint32_t id) override { Add("ready " + std::to_string(id)); }
  void OnActiveWB(uint32_t id) override { Add("active " + std::to_string(id)); }
  void OnCloseWB(uint32_t id) override { Add("close " + std::to_string(id)); }
  void OnSetTotalPage(uint32_t id, int32_t n) override { Add("total " + Two(id, n)); }
  void OnSetScrollPosition(uint32_t id, bridge::WBPointValue pt) override {
    Add("scroll " + std::to_string(id) + " " + PointLine(pt));
  }
  // The indexed colour is written before the plain one; when both are equal the line cannot show
  // which was which.
  void OnSetWBBkColor(uint32_t id, bridge::Color indexed, bridge::Color value) override {
    Add("bk " + std::to_string(id) + " " + ColorLine(indexed) + " " + ColorLine(value));
  }
  void OnSetCurZoom(uint32_t id, int32_t zoom) override { Add("zoom " + Two(id, zoom)); }
  void OnSetRotateAngle(uint32_t id, int32_t angle) override { Add("rotate " + Two(id, angle)); }
  void OnSetCurPage(uint32_t id, int32_t page) override { Add("page " + Two(id, page)); }
  void OnMessage(uint32_t id, int32_t page, const std::string& text) override {
    Add("message " + Two(id, page) + " [" + text + "]");
  }
  void OnAction(uint32_t id, const std::string& name) override { Add("action " + std::to_string(id) + " [" + name + "]"); }
  void OnSetIndicator(uint32_t id, bridge::WBPointValue pt) override {
    Add("indicator " + std::to_string(id) + " " + PointLine(pt));
  }
  void OnWillRecvFile(uint32_t id, const std::string& file) override { Add("willrecv " + File(id, file)); }
  void OnRecvFileProgress(uint32_t id, const std::string& file, int32_t p) override {
    Add("recvprogress " + File(id, file) + " " + std::to_string(p));
  }
  void OnRecvSubFileComplete(uint32_t id, const std::string& file, uint32_t index,
                             std::shared_ptr<bridge::WBPictureGraphics> pic) override {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back("subfile " + File(id, file) + " " + std::to_string(index) + (pic ? " pic" : " null"));
    picture_ = std::move(pic);
  }
  void OnRecvFileComplete(uint32_t id, const std::string& file) override { Add("recvdone " + File(id, file)); }
  void OnStopRecvFile(uint32_t id, const std::string& file) override { Add("recvstop " + File(id, file)); }
  void OnCanSendFile(uint32_t id, const std::string& file) override { Add("cansend " + File(id, file)); }
  void OnSendFileProgress(uint32_t id, const std::string& file, int32_t p) override {
    Add("sendprogress " + File(id, file) + " " + std::to_string(p));
  }
  void OnSendFileComplete(uint32_t id, const std::string& file) override { Add("senddone " + File(id, file)); }
  void OnWBFileConvertProgress(uint32_t id, int32_t p) override { Add("convertprogress " + Two(id, p)); }
  void OnWBFileConvertComplete(uint32_t id) override { Add("convertdone " + std::to_string(id)); }
  void OnAddWBObject(uint32_t id, int32_t page, std::shared_ptr<bridge::WBGraphicsObj> obj) override {
    AddObject("obj+ ", id, page, std::move(obj));
  }
  void OnModifyWBObject(uint32_t id, int32_t page, std::shared_ptr<bridge::WBGraphicsObj> obj) override {
    AddObject("obj~ ", id, page, std::move(obj));
  }
  // Only ids arrive here, so objects_ is untouched and a removed object still shows up in
  // Objects().
  void OnRemoveWBObject(uint32_t id, int32_t page, uint32_t objId) override {
    Add("obj- " + Two(id, page) + " " + std::to_string(objId));
  }

 private:
  static std::string Two(uint32_t id, int64_t v) { return std::to_string(id) + " " + std::to_string(v); }
  static std::string File(uint32_t id, const std::string& file) { return std::to_string(id) + " " + file; }
  void Add(std::string line) {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(std::move(line));
  }
  // A null object is recorded as id 0 and type -1 and still pushed, so objects_ keeps one entry
  // for each "obj+" or "obj~" line. Object 7 of type 3 on page 1 of board 5 gives "obj+ 5 1 7 type
  // 3".
  void AddObject(const std::string& what, uint32_t id, int32_t page, std::shared_ptr<bridge::WBGraphicsObj> obj) {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(what + Two(id, page) + " " + std::to_string(obj ? obj->m_id : 0) + " type " +
                     std::to_string(obj ? obj->m_obj_type : -1));
    objects_.push_back(std::move(obj));
  }

  // Guards the members below and is mutable so that const readers can lock it. It is not
  // recursive: a method that holds it must push to lines_ directly, since calling Add would lock
  // it again.
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<std::shared_ptr<bridge::WBGraphicsObj>> objects_;
  std::shared_ptr<bridge::WBData> data_;
  std::shared_ptr<bridge::WBPictureGraphics> picture_;
};

}  // namespace wbbridge_testing
