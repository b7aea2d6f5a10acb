// The room form's view model over a fake web client: the save validity as
// the fields change (only changes go out), create and edit requests with
// their records, the server's answer as the response (a refusal is no
// error; a create posts its event whatever the code), the edited room read
// into the form with the password placeholder, time-outs and missing
// network as errors of the right message type, one run at a time, and the
// route data that makes the form an edit.
#include "screens/home/editroominfoviewmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mainloop.h"
#include "shell/localizedstrings.h"

namespace {

using home::EditRoomInfoResponse;
using home::EditRoomInfoViewModel;
using platform::reactive::Disposable;
using platform::reactive::Error;

// The web client as the form sees it: records each request and keeps its
// block and time-out block for the test to answer or fire.
struct FakeRoomWeb {
  // One captured call. For a create or an edit, room holds what the form sent and roomId stays 0;
  // an edit's id is in room.roomID. A query fills roomId and leaves room at its defaults.
  struct Request {
    std::string kind;  // "create", "edit" or "query"
    bridge::EditRoomInfoParamObj room;
    int32_t roomId = 0;
    home::RoomDetailBlock block;
    std::function<void()> onTimeOut;
  };
  // Kept in order of arrival, and that position is the index Answer and TimeOut take. Adding a
  // request may move the elements, so a reference into the list is good only until the next one
  // arrives.
  std::vector<Request> requests;
  // Start does not look at this flag. A request made while it is false would still be queued,
  // which lets a test prove that the form asked first.
  bool internet = true;
  // Answer works out task ids as 7 plus the index, so this start value and that 7 must change
  // together.
  int64_t nextTask = 7;
  // Instead of queuing, answer at once without a record with this task id
  // (the web client's answer without network), when set.
  std::optional<int64_t> answerAtOnceWithoutRecord;
  // Neither queue nor answer (a private server).
  bool dropRequests = false;
  // The web client empties an untouched placeholder password of an edit.
  bool emptyPlaceholders = true;

  // Both early ways out return 0 as the task id and queue nothing. With answerAtOnceWithoutRecord
  // the block runs inside this call, so the caller has its answer before it has the returned id.
  int64_t Start(Request r) {
    if (dropRequests) return 0;
    if (answerAtOnceWithoutRecord) {
      r.block(*answerAtOnceWithoutRecord, nullptr);
      return 0;
    }
    // Queued before the id is returned, so the time-out block that the form sets next finds this
    // request at the back of the list.
    requests.push_back(std::move(r));
    return nextTask++;
  }

  // The functions hold a pointer to this fake, so it must outlive the view models built on it.
  // Several view models may share one fake, and their requests then land in the same list.
  home::EditRoomInfoWeb Seam() {
    home::EditRoomInfoWeb web;
    web.createMeetingRoom = [this](const bridge::EditRoomInfoParamObj& room, home::RoomDetailBlock block) {
      return Start({"create", room, 0, std::move(block), {}});
    };
    // The record comes by a changeable reference because the web client edits the caller's copy.
    web.editMeetingRoom = [this](bridge::EditRoomInfoParamObj& room, home::RoomDetailBlock block) {
      // The request takes its copy before the placeholders are emptied below. Tests therefore see
      // the passwords as the form sent them.
      Request r{"edit", room, 0, std::move(block), {}};
      if (emptyPlaceholders) {
        if (room.chairPassword == home::kRoomPasswordPlaceholder) room.chairPassword.clear();
        if (room.roomPassword == home::kRoomPasswordPlaceholder) room.roomPassword.clear();
      }
      return Start(std::move(r));
    };
    web.queryMeetingRoomInfo = [this](int32_t roomId, home::RoomDetailBlock block) {
      return Start({"query", {}, roomId, std::move(block), {}});
    };
    // The block carries no task id, so it goes to the newest request, and only if that one has
    // none yet. This works only when the form sets it directly after its request. With nothing
    // queued the block is dropped.
    web.setTimeOutBlock = [this](std::function<void()> onTimeOut) {
      if (!requests.empty() && !requests.back().onTimeOut) requests.back().onTimeOut = std::move(onTimeOut);
    };
    web.isEnableInterNet = [this] { return internet; };
    return web;
  }

  // The request stays in the list afterwards, so a test can answer one that has already timed out.
  // The block gets a pointer to the caller's record, which for a temporary is good only during the
  // call.
  void Answer(size_t i, const bridge::tagRoomDetailInfoObj& reply) { requests.at(i).block(int64_t(7 + i), &reply); }
  void TimeOut(size_t i) { requests.at(i).onTimeOut(); }
};

// Sets only the code and the message. Code 1 is the one the form takes as success when it reads a
// room; 404 is treated as a refusal.
bridge::tagRoomDetailInfoObj Reply(int64_t code, std::string message = "") {
  bridge::tagRoomDetailInfoObj r;
  r.rep.nCode = code;
  r.rep.strMessage = std::move(message);
  return r;
}

// A successful answer that describes a room. The two password flags are numbers, and any value
// used here other than 0 means on: the edit test sends 7 for the login password and expects its
// switch on.
bridge::tagRoomDetailInfoObj RoomReply(std::string name, int64_t maxUsers, int64_t verifyMode, int64_t chair,
                                       int64_t login) {
  bridge::tagRoomDetailInfoObj r = Reply(1);
  r.info.roomName = std::move(name);
  r.info.maxUserCount = maxUsers;
  r.verifyMode = verifyMode;
  r.ifChairPwd = chair;
  r.ifRoomPwd = login;
  return r;
}

// Expected texts are looked up by key, so the tests do not depend on the wording.
std::string Text(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }

// The fixture puts one view model on the fake and collects its events, errors and completions.
// Requests go out and answers take effect as the main loop turns, so tests start a command, wait
// with RunUntil, answer through the fake and wait again.
class EditRoomInfoViewModelTest : public ::testing::Test {
 protected:
  // The collectors are attached before a test touches the form, so no error or completion is
  // missed. One test also calls this by hand to start afresh for each of its cases.
  void SetUp() override {
    watchSet = std::make_unique<platform::reactive::CompositeDisposable>();
    vm = shell::ViewModel::Create<EditRoomInfoViewModel>(
        web.Seam(), home::EditRoomInfoHooks{[this](const std::string& e) { events.push_back(e); }});
    watch() += vm->errors()->Subscribe([this](const Error& e) { errors.push_back(e); });
    watch() += vm->saveCommand().completions().Subscribe([this](const auto&) { ++saveCompletions; });
    watch() += vm->queryRoomInfoCommand().completions().Subscribe([this](const auto&) { ++queryCompletions; });
  }
  // The subscriptions go first, so nothing the view model sends while it goes away reaches the
  // collectors. The short run of the main loop lets work still queued finish while the fake and
  // the fixture exist.
  void TearDown() override {
    watch().Dispose();
    vm.reset();
    platform::MainLoop::Main().RunFor(5);
  }
  // The limit keeps a missing answer from hanging the test. Callers assert the result, because
  // false means the condition never came true.
  bool RunUntil(const std::function<bool()>& pred) { return platform::MainLoop::Main().RunUntil(pred, 10000); }
  // These values differ from those of a new form, such as verify mode 4 against the initial 3, so
  // a field missing from the request would show.
  void FillCreateForm() {
    vm->name.Set("Design review");
    vm->maxUserCount.Set("25");
    vm->isAllowToChair.Set(true);
    vm->chairPassword.Set("chair 1");
    vm->isEnableRoomPassword.Set(true);
    vm->roomPassword.Set("login 2");
    vm->verifyModelType.Set(4);
  }
  // Runs the command until the web client has its request.
  void StartAndWaitForRequest(home::EditRoomInfoCommand& command, size_t count) {
    ASSERT_TRUE(command.execute());
    // execute() only starts the run, and the request reaches the fake once the main loop turns.
    // count is the total number of requests in the fake, not the number added by this run.
    ASSERT_TRUE(RunUntil([&] { return web.requests.size() == count; }));
  }

  // Declared before vm, so it is destroyed after it.
  FakeRoomWeb web;
  std::vector<std::string> events;
  std::vector<Error> errors;
  // Counts runs that ended without an error. A save the server refuses still completes, while a
  // refused query fails and is not counted.
  int saveCompletions = 0;
  int queryCompletions = 0;
  // Made anew by each SetUp (a disposed set disposes what is added later).
  std::unique_ptr<platform::reactive::CompositeDisposable> watchSet;
  platform::reactive::CompositeDisposable& watch() { return *watchSet; }
  std::shared_ptr<EditRoomInfoViewModel> vm;
};

TEST_F(EditRoomInfoViewModelTest, StartsAsAnEmptyCreateForm) {
  EXPECT_EQ(vm->verifyModelType.Get(), 3);
  EXPECT_EQ(vm->entranceType.Get(), 0);
  EXPECT_EQ(vm->roomID.Get(), 0);
  EXPECT_EQ(vm->chairPassword.Get(), "");
  EXPECT_EQ(vm->roomPassword.Get(), "");
  EXPECT_FALSE(vm->isAllowToChair.Get());
  EXPECT_FALSE(vm->isEnableRoomPassword.Get());
  EXPECT_FALSE(vm->response.Get().has_value());
}

// The signal sends the current validity on subscribing, which gives the first false, and after
// that only a value that differs from the last one.
TEST_F(EditRoomInfoViewModelTest, ValidSaveSignalSendsOnlyChanges) {
  std::vector<bool> sent;
  Disposable d = vm->validSaveSignal().Subscribe([&](bool v) { sent.push_back(v); });
  // sentAfter is everything sent since the start, not just what this step adds. An edit that
  // leaves the validity as it was, such as a count going from "0" to "abc", repeats the list of
  // the step before.
  struct Step {
    std::function<void()> edit;
    std::vector<bool> sentAfter;
  } steps[] = {
      {[] {}, {false}},
      {[&] { vm->name.Set("   "); }, {false}},
      {[&] { vm->maxUserCount.Set("10"); }, {false}},
      {[&] { vm->name.Set("Team"); }, {false, true}},
      {[&] { vm->name.Set("Team B"); }, {false, true}},
      {[&] { vm->isAllowToChair.Set(true); }, {false, true, false}},
      {[&] { vm->chairPassword.Set(" "); }, {false, true, false, true}},
      {[&] { vm->isEnableRoomPassword.Set(true); }, {false, true, false, true, false}},
      {[&] { vm->roomPassword.Set("x"); }, {false, true, false, true, false, true}},
      {[&] { vm->maxUserCount.Set("0"); }, {false, true, false, true, false, true, false}},
      {[&] { vm->maxUserCount.Set("abc"); }, {false, true, false, true, false, true, false}},
      {[&] { vm->maxUserCount.Set("3"); }, {false, true, false, true, false, true, false, true}},
      {[&] { vm->roomPassword.Set(""); }, {false, true, false, true, false, true, false, true, false}},
      {[&] { vm->isEnableRoomPassword.Set(false); }, {false, true, false, true, false, true, false, true, false, true}},
  };
  int i = 0;
  // The steps build on one another: each edits the form the earlier ones left, so their order
  // cannot be changed.
  for (const Step& s : steps) {
    s.edit();
    EXPECT_EQ(sent, s.sentAfter) << "step " << i;
    ++i;
  }
}

TEST_F(EditRoomInfoViewModelTest, CreateSendsTheFieldsAndARefusalIsTheResponseNotAnError) {
  FillCreateForm();
  StartAndWaitForRequest(vm->saveCommand(), 1);
  const FakeRoomWeb::Request& r = web.requests[0];
  EXPECT_EQ(r.kind, "create");
  EXPECT_EQ(r.room.roomName, "Design review");
  EXPECT_EQ(r.room.maxUserCount, 25);
  EXPECT_EQ(r.room.isAllowToChair, 1);
  EXPECT_EQ(r.room.chairPassword, "chair 1");
  EXPECT_EQ(r.room.isEnableRoomPassword, 1);
  EXPECT_EQ(r.room.roomPassword, "login 2");
  EXPECT_EQ(r.room.verifyModel, 4);
  EXPECT_EQ(r.room.roomID, 0);
  EXPECT_TRUE(r.onTimeOut) << "the form's time-out is set right after the request";
  // The event goes out with the server's answer, not with the request.
  EXPECT_TRUE(events.empty());

  std::vector<std::string> order;
  watch() += vm->saveCommand().completions().Subscribe([&](const auto&) { order.push_back("completed"); });
  // The property sends its current value on subscribing, which is still none here, so only a set
  // value is noted.
  watch() += vm->response.Signal().Subscribe([&](const auto& r) {
    if (r) order.push_back("response");
  });
  web.Answer(0, Reply(-25, "A room of that name exists"));
  // The response is set after the command completes, so waiting for it covers both entries in the
  // list.
  ASSERT_TRUE(RunUntil([&] { return vm->response.Get().has_value(); }));
  EXPECT_EQ(order, (std::vector<std::string>{"completed", "response"}));
  EXPECT_FALSE(vm->saveCommand().isExecuting());
  EXPECT_EQ(saveCompletions, 1);
  EXPECT_TRUE(errors.empty());
  ASSERT_TRUE(vm->response.Get().has_value());
  EXPECT_EQ(*vm->response.Get(), (EditRoomInfoResponse{-25, "A room of that name exists"}));
  EXPECT_EQ(events, std::vector<std::string>{"meeting_create_ok"});
}

// Both answers are equal on purpose. The second must still be sent, or a screen that reacts to the
// response would miss the result of a repeated save.
TEST_F(EditRoomInfoViewModelTest, EveryAnsweredSaveSetsTheResponseAgain) {
  FillCreateForm();
  std::vector<std::optional<EditRoomInfoResponse>> seen;
  Disposable d = vm->response.Signal().Subscribe([&](const auto& r) { seen.push_back(r); });
  for (size_t i = 0; i < 2; ++i) {
    StartAndWaitForRequest(vm->saveCommand(), i + 1);
    web.Answer(i, Reply(1));
    // One initial none plus i + 1 answers: 2 entries after the first round, 3 after the second.
    ASSERT_TRUE(RunUntil([&] { return seen.size() == i + 2; }));
  }
  ASSERT_EQ(seen.size(), 3u);  // the initial none, then one per answer
  EXPECT_EQ(seen[2], (EditRoomInfoResponse{1, ""}));
  EXPECT_EQ(events.size(), 2u);
}

// An edit takes two requests on one form: the query fills the fields, then the save sends them
// back with only the name changed.
TEST_F(EditRoomInfoViewModelTest, EditReadsTheRoomThenSavesUntouchedPasswordsAsThePlaceholder) {
  vm->setData("(editType:1,roomID:42)");
  EXPECT_EQ(vm->entranceType.Get(), 1);
  EXPECT_EQ(vm->roomID.Get(), 42);
  std::vector<std::string> order;
  // Unlike the validity signal, the two update signals send nothing on subscribing. The first
  // entry in the list comes from the query's answer.
  watch() += vm->updateAllowToChairSignal().Subscribe(
      [&](bool v) { order.push_back(std::string("chair ") + (v ? "on" : "off")); });
  watch() += vm->updateEnableRoomPasswordSignal().Subscribe(
      [&](bool v) { order.push_back(std::string("login ") + (v ? "on" : "off")); });
  watch() += vm->queryRoomInfoCommand().completions().Subscribe([&](const auto&) { order.push_back("completed"); });

  StartAndWaitForRequest(vm->queryRoomInfoCommand(), 1);
  EXPECT_EQ(web.requests[0].kind, "query");
  EXPECT_EQ(web.requests[0].roomId, 42);
  EXPECT_TRUE(web.requests[0].onTimeOut);
  // The chair flag 0 leaves that password empty, and the login flag 7 puts the placeholder in its
  // field.
  web.Answer(0, RoomReply("Weekly", 120, 4, 0, 7));
  ASSERT_TRUE(RunUntil([&] { return !vm->queryRoomInfoCommand().isExecuting(); }));
  EXPECT_EQ(vm->name.Get(), "Weekly");
  EXPECT_EQ(vm->maxUserCount.Get(), "120");
  EXPECT_EQ(vm->verifyModelType.Get(), 4);
  EXPECT_FALSE(vm->isAllowToChair.Get());
  EXPECT_TRUE(vm->isEnableRoomPassword.Get());
  EXPECT_EQ(vm->chairPassword.Get(), "");
  EXPECT_EQ(vm->roomPassword.Get(), home::kRoomPasswordPlaceholder);
  // Both switches are sent before the query completes, so a completion handler finds them already
  // up to date.
  EXPECT_EQ(order, (std::vector<std::string>{"chair off", "login on", "completed"}));

  vm->name.Set("Weekly sync");
  // The query was request 0, so the save makes the total 2.
  StartAndWaitForRequest(vm->saveCommand(), 2);
  const FakeRoomWeb::Request& r = web.requests[1];
  EXPECT_EQ(r.kind, "edit");
  EXPECT_EQ(r.room.roomID, 42);
  EXPECT_EQ(r.room.roomName, "Weekly sync");
  EXPECT_EQ(r.room.maxUserCount, 120);
  EXPECT_EQ(r.room.verifyModel, 4);
  EXPECT_EQ(r.room.isEnableRoomPassword, 1);
  EXPECT_EQ(r.room.roomPassword, home::kRoomPasswordPlaceholder) << "the web client, not the form, empties it";
  web.Answer(1, Reply(1, "ok"));
  ASSERT_TRUE(RunUntil([&] { return vm->response.Get().has_value(); }));
  EXPECT_EQ(*vm->response.Get(), (EditRoomInfoResponse{1, "ok"}));
  EXPECT_TRUE(events.empty()) << "only a create posts its event";
  EXPECT_TRUE(errors.empty());
}

// The server reports only that passwords exist. The placeholders standing in for them satisfy the
// password rule, so a room just read can be saved without typing them again.
TEST_F(EditRoomInfoViewModelTest, QueryWithBothPasswordsShowsBothPlaceholders) {
  vm->setData("(editType:1,roomID:9)");
  StartAndWaitForRequest(vm->queryRoomInfoCommand(), 1);
  web.Answer(0, RoomReply("Board", 8, 3, 1, 1));
  ASSERT_TRUE(RunUntil([&] { return !vm->queryRoomInfoCommand().isExecuting(); }));
  EXPECT_TRUE(vm->isAllowToChair.Get());
  EXPECT_EQ(vm->chairPassword.Get(), home::kRoomPasswordPlaceholder);
  EXPECT_EQ(vm->roomPassword.Get(), home::kRoomPasswordPlaceholder);
  // Starts as false, so only a true sent by the signal on subscribing can pass the check.
  bool valid = false;
  Disposable d = vm->validSaveSignal().Subscribe([&](bool v) { valid = v; });
  EXPECT_TRUE(valid);
}

// Only the query's time-out has message type 1; the time-outs of both saves have 0.
TEST_F(EditRoomInfoViewModelTest, TimeOutsFailWithTheirTextAndMessageType) {
  struct Case {
    const char* what;
    const char* data;
    bool query;
    const char* key;
    int messageType;
  } cases[] = {
      {"create", "", false, "CreateRoomTimeOut", 0},
      {"edit", "(editType:1,roomID:3)", false, "EditRoomTimeOut", 0},
      {"query", "(editType:1,roomID:3)", true, "QueryMeetingInfoTimeOut", 1},
  };
  for (const Case& c : cases) {
    // GoogleTest runs SetUp and TearDown once per test, so each case renews the view model by
    // hand. The old one goes before the fake it uses is reset.
    TearDown();
    web = FakeRoomWeb{};
    errors.clear();
    events.clear();
    saveCompletions = queryCompletions = 0;
    SetUp();
    vm->setData(c.data);
    // The query case needs the filled form too: its late answer carries the name "Late", which
    // must not replace "Design review".
    FillCreateForm();
    // Taken after SetUp, because the command belongs to the view model of this round.
    home::EditRoomInfoCommand& command = c.query ? vm->queryRoomInfoCommand() : vm->saveCommand();
    StartAndWaitForRequest(command, 1);
    web.TimeOut(0);
    ASSERT_TRUE(RunUntil([&] { return !command.isExecuting(); })) << c.what;
    ASSERT_EQ(errors.size(), 1u) << c.what;
    EXPECT_EQ(errors[0].description, Text(c.key)) << c.what;
    EXPECT_NE(errors[0].description, c.key) << c.what << ": the key has a text";
    EXPECT_EQ(errors[0].messageType, c.messageType) << c.what;
    EXPECT_EQ(errors[0].domain, "QvDefaultErrorDomain") << c.what;
    EXPECT_EQ(saveCompletions + queryCompletions, 0) << c.what;
    // An answer after the time-out changes nothing.
    web.Answer(0, RoomReply("Late", 5, 3, 0, 0));
    // Gives the late answer time to do harm; without this the checks below could pass before
    // anything had run.
    platform::MainLoop::Main().RunFor(20);
    EXPECT_FALSE(vm->response.Get().has_value()) << c.what;
    EXPECT_EQ(vm->name.Get(), "Design review") << c.what;
    EXPECT_TRUE(events.empty()) << c.what;
    EXPECT_EQ(errors.size(), 1u) << c.what;
  }
}

// The query asks isEnableInterNet before it makes a request. execute() still returns true, since
// the missing network is reported as an error of a run that has started.
TEST_F(EditRoomInfoViewModelTest, QueryWithoutNetworkFailsBeforeAnyRequest) {
  vm->setData("(editType:1,roomID:3)");
  web.internet = false;
  ASSERT_TRUE(vm->queryRoomInfoCommand().execute());
  ASSERT_TRUE(RunUntil([&] { return !vm->queryRoomInfoCommand().isExecuting(); }));
  EXPECT_TRUE(web.requests.empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].description, Text("noInternetTip"));
  EXPECT_EQ(errors[0].messageType, 0);
}

TEST_F(EditRoomInfoViewModelTest, RefusedQueryEndsWithTheServersMessageAndLeavesTheForm) {
  vm->setData("(editType:1,roomID:3)");
  vm->name.Set("Mine");
  // The signal sends nothing on subscribing, so a single entry would mean the refused answer had
  // reached the form.
  std::vector<bool> flags;
  watch() += vm->updateAllowToChairSignal().Subscribe([&](bool v) { flags.push_back(v); });
  StartAndWaitForRequest(vm->queryRoomInfoCommand(), 1);
  // The refusal carries a full room that differs from the form, so any field read from it would
  // show in the checks.
  bridge::tagRoomDetailInfoObj refused = RoomReply("Other", 9, 4, 1, 1);
  refused.rep.nCode = 404;
  refused.rep.strMessage = "The room does not exist";
  web.Answer(0, refused);
  ASSERT_TRUE(RunUntil([&] { return !vm->queryRoomInfoCommand().isExecuting(); }));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].description, "The room does not exist");
  EXPECT_EQ(errors[0].messageType, 0);
  EXPECT_EQ(queryCompletions, 0);
  EXPECT_EQ(vm->name.Get(), "Mine");
  EXPECT_EQ(vm->chairPassword.Get(), "");
  EXPECT_TRUE(flags.empty());
}

// In each case the run must end with an error even though no record comes: the block may be called
// with the no-network code, be called with 0, or never be called while the task id is 0. The
// fake's internet flag stays true, so the query gets past its own network check.
TEST_F(EditRoomInfoViewModelTest, RequestsThatCannotGoOutFailInsteadOfWaiting) {
  struct Case {
    const char* what;
    std::optional<int64_t> answerWithout;
    bool drop;
    const char* key;
  } cases[] = {
      {"no network at request time", bridge::kNoInternetCode, false, "noInternetTip"},
      {"not queued", int64_t{0}, false, "NetworkFailedMsg"},
      {"not sent at all", std::nullopt, true, "NetworkFailedMsg"},
  };
  // One view model serves all six runs, so each successful execute() also shows that a failed run
  // leaves its command free to start again.
  for (const Case& c : cases) {
    for (bool query : {false, true}) {
      errors.clear();
      web.answerAtOnceWithoutRecord = c.answerWithout;
      web.dropRequests = c.drop;
      vm->setData(query ? "(editType:1,roomID:3)" : "");
      FillCreateForm();
      home::EditRoomInfoCommand& command = query ? vm->queryRoomInfoCommand() : vm->saveCommand();
      ASSERT_TRUE(command.execute());
      ASSERT_TRUE(RunUntil([&] { return !command.isExecuting(); })) << c.what;
      ASSERT_EQ(errors.size(), 1u) << c.what;
      EXPECT_EQ(errors[0].description, Text(c.key)) << c.what;
      EXPECT_FALSE(vm->response.Get().has_value()) << c.what;
      EXPECT_TRUE(events.empty()) << c.what;
    }
  }
}

// Each command refuses a second run while its own is pending, but the save and the query do not
// block each other. The save starts first, so it is request 0 and the query is request 1.
TEST_F(EditRoomInfoViewModelTest, OneSaveAndOneQueryAtATime) {
  vm->setData("(editType:1,roomID:3)");
  FillCreateForm();
  ASSERT_TRUE(vm->saveCommand().execute());
  EXPECT_FALSE(vm->saveCommand().execute());
  ASSERT_TRUE(vm->queryRoomInfoCommand().execute());
  EXPECT_FALSE(vm->queryRoomInfoCommand().execute());
  ASSERT_TRUE(RunUntil([&] { return web.requests.size() == 2; }));
  // A request from one of the refused runs would turn up in this time.
  platform::MainLoop::Main().RunFor(20);
  EXPECT_EQ(web.requests.size(), 2u);
  // Each request kept its own time-out.
  web.TimeOut(1);
  ASSERT_TRUE(RunUntil([&] { return !vm->queryRoomInfoCommand().isExecuting(); }));
  // The time-out of request 1 ended only the query; the save still waits for its own answer.
  EXPECT_TRUE(vm->saveCommand().isExecuting());
  web.Answer(0, Reply(1));
  ASSERT_TRUE(RunUntil([&] { return !vm->saveCommand().isExecuting(); }));
  EXPECT_EQ(saveCompletions, 1);
}

TEST_F(EditRoomInfoViewModelTest, RouteDataStoredThroughTheBaseIsAppliedWhenBoundOrRun) {
  // The router stores the data through the base class.
  static_cast<shell::ViewModel&>(*vm).setData("(editType:1,roomID:77)");
  // Through the base class the data is only stored. The fields change once applyRouteData or a
  // command takes it up.
  EXPECT_EQ(vm->entranceType.Get(), 0);
  vm->applyRouteData();
  EXPECT_EQ(vm->entranceType.Get(), 1);
  EXPECT_EQ(vm->roomID.Get(), 77);

  auto other = shell::ViewModel::Create<EditRoomInfoViewModel>(web.Seam(), home::EditRoomInfoHooks{});
  static_cast<shell::ViewModel&>(*other).setData("(editType:1,roomID:78)");
  // applyRouteData is not called here, so the run itself must apply the stored data before it asks
  // for room 78.
  ASSERT_TRUE(other->queryRoomInfoCommand().execute());
  ASSERT_TRUE(RunUntil([&] { return web.requests.size() == 1; }));
  EXPECT_EQ(web.requests[0].roomId, 78);
  // Ends the run, so no request is left pending when this view model goes.
  web.TimeOut(0);
  ASSERT_TRUE(RunUntil([&] { return !other->queryRoomInfoCommand().isExecuting(); }));

  // A create route leaves the room id alone whatever the data holds.
  auto create = shell::ViewModel::Create<EditRoomInfoViewModel>(web.Seam(), home::EditRoomInfoHooks{});
  // Called on the form's own type, setData applies the data at once, so the fields can be checked
  // directly.
  create->setData("(editType:0,roomID:12)");
  EXPECT_EQ(create->entranceType.Get(), 0);
  EXPECT_EQ(create->roomID.Get(), 0);
}

TEST_F(EditRoomInfoViewModelTest, GoingAwayCompletesTheUpdateSignals) {
  bool chairDone = false, loginDone = false;
  // Kept out of the watch set, which is disposed before the view model goes; from there these two
  // would never see the signals complete.
  Disposable a = vm->updateAllowToChairSignal().Subscribe({}, [&] { chairDone = true; });
  Disposable b = vm->updateEnableRoomPasswordSignal().Subscribe({}, [&] { loginDone = true; });
  // A pending request outlives the form: its late answer does nothing.
  vm->setData("(editType:1,roomID:3)");
  StartAndWaitForRequest(vm->queryRoomInfoCommand(), 1);
  watch().Dispose();
  vm.reset();
  // Checked without turning the main loop: both signals must complete while the view model is
  // being released.
  EXPECT_TRUE(chairDone);
  EXPECT_TRUE(loginDone);
  // Both blocks run after the view model was released, so they must not rely on it still being
  // there. No check follows, and the test passes by reaching its end.
  web.Answer(0, RoomReply("Late", 5, 3, 1, 1));
  web.TimeOut(0);
  platform::MainLoop::Main().RunFor(20);
}

// The view model's tests read texts through a lookup that takes no language. This one goes through
// both tables by name, so a key present in only one of them is found.
TEST(EditRoomInfoStringsTest, EveryKeyTheFormUsesHasATextInBothTables) {
  for (const char* lang : {"en", "zh-Hans"}) {
    const std::vector<std::string> keys = shell::LocalizedStrings::Instance().KeysOf(lang);
    for (const char* key :
         {"CreateRoomTimeOut", "EditRoomTimeOut", "QueryMeetingInfoTimeOut", "noInternetTip", "NetworkFailedMsg"}) {
      EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << lang << " " << key;
    }
  }
}

}  // namespace
