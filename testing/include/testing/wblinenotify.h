/*
 * Records whiteboard callbacks as text so a test can ask what happened and in which order. The
 * callbacks build a line through the private Add overloads, which append it to one shared list
 * under the lock and then, with the lock released, hand it to onLine. The readers take the same
 * lock and answer from the list as it stands, so a test on another thread can poll them while
 * calls still arrive. Nothing removes lines, so answers cover the object's whole life. Some
 * arguments, such as the page total, are left out of the text.
 */
#pragma once
// A whiteboard notify for tests: every call becomes one line of text, kept
// in order under a lock (calls come on the engine's dispatcher thread).
// Lines name the call and its values, e.g. "add 7 Plan", "obj+ 7 1 42",
// "recvdone 7 {GUID}".
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/guidutil.h"
#include "multiwhiteboard/wbgraphics.h"
#include "multiwhiteboard/wbnotify.h"

namespace testing_support {

class WBLineNotify : public multiwhiteboard::IMultiWhiteBoardNotify {
 public:
  using WBPoint = multiwhiteboard::WBPoint;

  // Returns a copy, so the caller can walk it while the dispatcher thread goes on adding lines.
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  // The whole line must match: "ready 7" does not find "ready 70".
  bool Has(const std::string& line) const {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& l : lines_)
      if (l == line) return true;
    return false;
  }
  // Matches by leading text, so "obj" counts "obj+", "obj~" and "obj-" lines alike, and "add 7"
  // counts "add 70" too. A line shorter than the prefix does not match; an empty prefix matches
  // every line.
  size_t Count(const std::string& prefix) const {
    std::lock_guard<std::mutex> g(mu_);
    size_t n = 0;
    for (const auto& l : lines_)
      if (l.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }
  // The lines that start with one of the prefixes, in order.
  std::vector<std::string> Only(const std::vector<std::string>& prefixes) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      for (const auto& p : prefixes)
        if (l.compare(0, p.size(), p) == 0) {
          out.push_back(l);
          // Stops at the first prefix that fits, so a line matching two of them is returned once.
          break;
        }
    return out;
  }
  // Called after each line is added, on the caller's (dispatcher) thread.
  std::function<void(const std::string&)> onLine;

  void OnConnectFail() override { Add("connectfail"); }
  void OnLoginRep(uint32_t result) override { Add("login " + std::to_string(result)); }
  void OnLogout(uint32_t reason) override { Add("logout " + std::to_string(reason)); }
  void OnGetDocRep() override { Add("doc"); }
  void OnCloseAllWB() override { Add("closeall"); }
  // A null name becomes empty text, and Add then drops the last field: "add 7".
  void OnAddWB(uint32_t id, const char* name, uint32_t) override { Add("add", id, name != nullptr ? name : ""); }
  void OnInitWB(uint32_t id, const multiwhiteboard::WBItemData*) override { Add("init", id); }
  void OnWBReady(uint32_t id) override { Add("ready", id); }
  void OnActiveWB(uint32_t id) override { Add("active", id); }
  void OnCloseWB(uint32_t id) override { Add("close", id); }
  void OnSetTotalPage(uint32_t id, uint32_t) override { Add("totalpage", id); }
  void OnSetScrollPosition(uint32_t id, WBPoint pt) override {
    Add("scroll", id, std::to_string(pt.x) + "," + std::to_string(pt.y));
  }
  void OnSetWBBkColor(uint32_t id, uint32_t index, uint32_t) override { Add("bk", id, std::to_string(index)); }
  void OnSetCurZoom(uint32_t id, int32_t zoom) override { Add("zoom", id, std::to_string(zoom)); }
  void OnSetRotateAngle(uint32_t id, int32_t angle) override { Add("rotate", id, std::to_string(angle)); }
  void OnSetCurPage(uint32_t id, int32_t page) override { Add("page", id, std::to_string(page)); }
  void OnMessage(uint32_t id, int32_t, const char*) override { Add("message", id); }
  void OnAction(uint32_t id, const char* name) override { Add("action", id, name != nullptr ? name : ""); }
  void OnSetIndicator(uint32_t id, WBPoint pt) override {
    Add("indicator", id, std::to_string(pt.x) + "," + std::to_string(pt.y));
  }
  void OnWillRecvFile(uint32_t id, const GUID* g) override { Add("willrecv", id, Text(g)); }
  void OnRecvFileProgress(uint32_t id, const GUID* g, int32_t percent) override {
    Add("recvprogress", id, Text(g) + " " + std::to_string(percent));
  }
  void OnRecvSubFileComplete(uint32_t id, const GUID* g, uint32_t index,
                             const multiwhiteboard::WBPictureGraphics* background) override {
    // A null background shows as "-", as in "recvsub 7 {GUID} 0 -".
    Add("recvsub", id,
        Text(g) + " " + std::to_string(index) + " " + (background != nullptr ? background->fileName : "-"));
  }
  void OnRecvFileComplete(uint32_t id, const GUID* g) override { Add("recvdone", id, Text(g)); }
  void OnStopRecvFile(uint32_t id, const GUID* g) override { Add("stoprecv", id, Text(g)); }
  void OnCanSendFile(uint32_t id, const GUID* g) override { Add("cansend", id, Text(g)); }
  void OnSendFileProgress(uint32_t id, const GUID* g, int32_t percent) override {
    Add("sendprogress", id, Text(g) + " " + std::to_string(percent));
  }
  void OnSendFileComplete(uint32_t id, const GUID* g) override { Add("senddone", id, Text(g)); }
  void OnWBFileConvertProgress(uint32_t id, int32_t) override { Add("convertprogress", id); }
  void OnWBFileConvertComplete(uint32_t id) override { Add("convertdone", id); }
  void OnAddWBObject(uint32_t id, int32_t page, const multiwhiteboard::WBGraphicsObj* obj) override {
    // The object's id is read here, so obj must not be null.
    Add("obj+", id, std::to_string(page) + " " + std::to_string(obj->id));
  }
  void OnModifyWBObject(uint32_t id, int32_t page, const multiwhiteboard::WBGraphicsObj* obj) override {
    Add("obj~", id, std::to_string(page) + " " + std::to_string(obj->id));
  }
  void OnRemoveWBObject(uint32_t id, int32_t page, uint32_t objId) override {
    Add("obj-", id, std::to_string(page) + " " + std::to_string(objId));
  }

 private:
  static std::string Text(const GUID* g) {
    // The dash keeps the field's place in the line when there is no GUID.
    if (g == nullptr) return "-";
    char text[64] = {};
    WBASELIB::GuidToString(*g, text, sizeof(text));
    return text;
  }
  // The second space is added only when there is more to say, so a line has no trailing blank:
  // "ready 7" against "zoom 7 100".
  void Add(const std::string& what, uint32_t id, const std::string& more = "") {
    Add(what + " " + std::to_string(id) + (more.empty() ? "" : " " + more));
  }
  void Add(const std::string& line) {
    {
      std::lock_guard<std::mutex> g(mu_);
      lines_.push_back(line);
    }
    // Runs outside the lock because the mutex is not recursive: an onLine that calls Lines or Has
    // would otherwise deadlock. The lock does not guard onLine itself, so set it before callbacks
    // can arrive.
    if (onLine) onLine(line);
  }

  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace testing_support
