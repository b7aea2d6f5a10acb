// The contacts load end to end over loopback: the real web client against a
// test server playing the company directory, with the requests checked as
// written by hand: 25,000 users in pages of 10,000, the collection group
// created on the first load, failing pages retried, a silent reply failing
// its own run, groups created, collected and deleted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/meetingfrontmanager.h"
#include "meetingmanager/meetingmgrdatacontainer.h"
#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "screens/contacts/contactsviewmodel.h"
#include "servers/webapi/contactsdirectory.h"
#include "servers/webapi/webapiserver.h"
#include "testing/temphome.h"
#include "testing/testwebrequest.h"

namespace contacts {
namespace {

using Directory = servers::webapi::ContactsDirectory;

// Runs the contacts view model through the real web client against a local test server that plays
// the sign-in endpoint and the company directory. The fixture writes a configuration that points
// the client at the server, signs a user in, and builds the view model on the product seam with
// the network check, presence, timer and texts replaced. A test then starts a load or a group
// action, pumps the main loop until its callback arrives, and compares the requests the server
// received with the model's state. Sign-in has to finish first, because the directory checks the
// bearer token.
constexpr char kUser[] = "ann";
constexpr char kPassword[] = "pw-ann";

// Completions are delivered through the main loop, so a test has to keep it running while it
// waits. The limit is in milliseconds, one minute by default, and callers assert the result so
// that a missing reply fails the test instead of hanging it.
bool Pump(const std::function<bool()>& pred, uint32_t ms = 60000) { return platform::MainLoop::Main().RunUntil(pred, ms); }

class ContactsWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing to a connection the other side has closed would otherwise raise a signal that ends
    // the whole test process instead of returning an error.
    signal(SIGPIPE, SIG_IGN);
    std::string error;
    ASSERT_TRUE(server_.Start(&error)) << error;
    oauth_.Install(&server_);
    oauth_.AddUser(kUser, kPassword);
    // The check keeps a plain pointer to the endpoint, which holds because oauth_ is declared
    // before server_ and directory_ and so is destroyed after both.
    servers::webapi::OAuthEndpoint* oauth = &oauth_;
    directory_.Install(&server_, [oauth](const servers::webapi::Request& r) { return oauth->CheckBearer(r); });
    // The last field is the parent department, 0 for the root, so Sales and Lab both sit under
    // Company. A user's last field is the department.
    directory_.AddDept({1, "Company", 0});
    directory_.AddDept({2, "Sales", 1});
    directory_.AddDept({3, "Lab", 1});
    directory_.AddUser({1, kUser, "Ann", 2});
    directory_.AddUser({9001, "bob", "Bob", 2});
    directory_.AddUser({9002, "cy", "Cy", 3});

    const std::string resources = home_.path() + "bundle/";
    ASSERT_EQ(::mkdir(resources.c_str(), 0700), 0);
    // Read after the server has started, since the configuration below embeds this address in the
    // URLs the client will use.
    const std::string base = server_.BaseUrl();
    std::string xml =
        "<root><ConfigVersion>1</ConfigVersion><OauthKey>korvana-client</OauthKey><OauthSecret>korvana-secret"
        "</OauthSecret><ChannelCoding>chan</ChannelCoding><OauthUrl><Url key=\"OAUTH_GET_TOKEN\">" +
        base + "/oauth/token</Url></OauthUrl><InterfaceUrl>";
    // Maps the client's interface keys to the directory's paths. A request whose key is left out
    // here would have no URL in this configuration.
    const std::pair<const char*, const char*> urls[] = {
        {meetingmanager::INTERFACE_QUERY_COMPANY_DEPARTMENTS, Directory::kDepartmentsPath},
        {meetingmanager::INTERFACE_QUERY_COMPANY_USERS, Directory::kUsersPath},
        {meetingmanager::INTERFACE_GROUPS, Directory::kGroupsPath}};
    for (const auto& [key, path] : urls) xml += std::string("<Url key=\"") + key + "\">" + base + path + "</Url>";
    xml += "</InterfaceUrl><Language><LanguageItem id=\"1033\" name=\"en-us\"/></Language></root>";
    ASSERT_TRUE(testing_support::WriteFile(resources + "meetingMgrCfg.xml", xml));
    ASSERT_TRUE(webRequest_.Start(server_.CaFile()));
    defaults_ = std::make_unique<platform::UserDefaults>(home_.path() + "defaults.json");
    services_->logOut = false;
    bridge::SetWebClientServices(services_);
    front_ = bridge::MeetingFrontManager::create();
    ASSERT_TRUE(front_->initManager(webRequest_.get(), home_.path(), resources, *defaults_, "en-US"));
    bool signedIn = false, done = false;
    // The outcome and the end are kept apart, so a refused sign-in ends the wait at once and fails
    // the second assertion rather than running into the time limit.
    front_->accessUser(kUser, kPassword, [&](int64_t, bool ok, int64_t) {
      signedIn = ok;
      done = true;
    });
    ASSERT_TRUE(Pump([&] { return done; }));
    ASSERT_TRUE(signedIn);

    ContactsSeam seam = ContactsProductSeam();
    // The lambda holds its own reference, so the front manager stays alive as long as a copy of
    // the seam does, the view model's included.
    std::shared_ptr<bridge::MeetingFrontManager> front = front_;
    UseContactsWebClient(seam, [front] { return front; });
    seam.isEnableInterNet = [] { return true; };
    // Matches Ann's ID in the directory, which is why the model is expected to leave her out.
    seam.signedInUserId = [] { return int64_t{1}; };
    seam.observePresence = nullptr;
    seam.queryUserStatusWithUserList = [this](const std::vector<int64_t>& ids) { asked_.push_back(ids); };
    // With the load timer disabled, a load that gets no reply can end only through the web
    // client's own request time-out.
    seam.armLoadTimer = [](double, std::function<void()>) {};
    seam.cancelLoadTimer = [] {};
    seam.text = [](const std::string& key) { return "<" + key + ">"; };
    seam.showToast = [this](const std::string& text) { toasts_.push_back(text); };
    vm_ = shell::ViewModel::Create<ContactsViewModel>(seam);
    errorsSub_ = vm_->errors()->Subscribe([this](const shell::ViewModel::Error& e) { errors_.push_back(e.description); });
  }

  void TearDown() override {
    // The view model goes first because its seam uses the front manager, and the front manager
    // exits before the web client and server stop. The last turn of the main loop lets work that
    // was already queued run before the next test.
    vm_.reset();
    // The check matters when an assertion stops SetUp early: TearDown still runs, and the manager
    // may not exist yet.
    if (front_) front_->exit();
    front_.reset();
    bridge::SetWebClientServices(nullptr);
    webRequest_.Stop();
    server_.Stop();
    platform::MainLoop::Main().RunOnce();
  }

  // Runs one load to its end; answers whether it completed.
  bool Load() {
    bool ended = false, completed = false;
    // A refused start returns without pumping, since its callback may not come. Otherwise the loop
    // runs until the callback, whether the load succeeded or failed, and both locals stay alive
    // until then.
    if (!vm_->loadData([&](bool ok) {
          ended = true;
          completed = ok;
        }))
      return false;
    EXPECT_TRUE(Pump([&] { return ended; }));
    return completed;
  }

  // The contacts requests the server received, as "METHOD target body".
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const auto& r : server_.Received()) {
      // Leaves out the token requests of the sign-in, so index 0 is the first contacts request.
      if (r.path.rfind("/api/", 0) != 0) continue;
      out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
    }
    return out;
  }

  testing_support::TempHome home_;
  servers::webapi::OAuthEndpoint oauth_;
  servers::webapi::WebApiServer server_;
  Directory directory_;
  testing_support::TestWebRequest webRequest_;
  std::unique_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<bridge::StandInWebClientServices> services_ = std::make_shared<bridge::StandInWebClientServices>();
  std::shared_ptr<bridge::MeetingFrontManager> front_;
  ContactsViewModel::Ptr vm_;
  std::vector<std::string> errors_;
  std::vector<std::string> toasts_;
  std::vector<std::vector<int64_t>> asked_;
  platform::reactive::Disposable errorsSub_;
};

TEST_F(ContactsWebTest, TheFirstLoadCreatesTheCollectionThenReadsTheDirectory) {
  ASSERT_TRUE(Load());
  EXPECT_TRUE(errors_.empty());
  const auto requests = Requests();
  // Guards the fixed indexes and the range below: two requests in a known order, then four whose
  // order may vary.
  ASSERT_GE(requests.size(), 6u);
  EXPECT_EQ(requests[0], "GET /api/groups?type=Collection");
  EXPECT_EQ(requests[1], R"(POST /api/groups {"name":"收藏群组","type":"Collection"})");
  // The three loads start together, each on its own connection, so the
  // server may take them in any order; the groups' members follow the list.
  const std::vector<std::string> rest(requests.begin() + 2, requests.end());
  // Gives the position of a request, or the size of the list when it is missing, so "less than the
  // size" means that it was received.
  const auto at = [&rest](const std::string& r) { return std::find(rest.begin(), rest.end(), r) - rest.begin(); };
  for (const char* r : {"GET /api/company/users?currentPage=1&pageSize=10000", "GET /api/company/departments",
                        "GET /api/groups", "GET /api/groups/1000/users"})
    EXPECT_LT(at(r), static_cast<std::ptrdiff_t>(rest.size())) << r;
  EXPECT_LT(at("GET /api/groups"), at("GET /api/groups/1000/users"));
  EXPECT_EQ(rest.size(), 4u);
  EXPECT_EQ(vm_->collectionViewModel()->groupInfo().ID, 1000);
  // The signed-in user is left out; Bob and Cy in their departments.
  ASSERT_EQ(vm_->allUserViewModelList().size(), 2u);
  EXPECT_EQ(vm_->allUserViewModelList()[0]->nickname(), "Bob");
  ASSERT_EQ(vm_->rootDeptViewModel()->children().size(), 2u);
  // Lab comes before Sales although it was added later. Sales has one user, Bob, because Ann
  // belongs to it too but is left out.
  EXPECT_EQ(vm_->rootDeptViewModel()->children()[0]->deptInfo().name, "Lab");
  EXPECT_EQ(vm_->rootDeptViewModel()->children()[1]->userList().size(), 1u);
  EXPECT_EQ(asked_.back(), (std::vector<int64_t>{9001, 9002}));
  // The next load finds the group.
  const size_t before = Requests().size();
  ASSERT_TRUE(Load());
  EXPECT_NE(Requests()[before], "GET /api/groups?type=Collection");
}

TEST_F(ContactsWebTest, TwentyFiveThousandUsersThroughFailingPages) {
  // 24,997 users plus the fixture's three make 25,000, which is three pages; without Ann the model
  // holds 24,999.
  for (int64_t id = 20000; id < 20000 + 24997; ++id) directory_.AddUser({id, "u" + std::to_string(id), "User", 3});
  // A page of 10,000 users takes seconds on a busy machine with the
  // sanitizers: the web client's own time-out is not what is tried here.
  front_->setRequestTimeOut(120);
  directory_.AddGroup({7, "Favourites", "Collection", {}});
  // Pages 2 and 3 fail once each, page 1 once: three failures, then done.
  auto failures = std::make_shared<std::map<std::string, int>>(
      std::map<std::string, int>{{"users 1", 1}, {"users 2", 1}, {"users 3", 1}});
  auto mu = std::make_shared<std::mutex>();
  directory_.SetFault([failures, mu](const std::string& what) -> std::optional<servers::webapi::Reply> {
    std::lock_guard<std::mutex> g(*mu);
    auto it = failures->find(what);
    // An empty result lets the directory answer normally. Otherwise one failure is used up, so a
    // count of 1 fails the first attempt and lets the retry through.
    if (it == failures->end() || it->second == 0) return std::nullopt;
    --it->second;
    return Directory::Failure("busy");
  });
  ASSERT_TRUE(Load());
  EXPECT_TRUE(errors_.empty());
  std::vector<std::string> pages;
  for (const auto& r : Requests())
    if (r.find("/api/company/users") != std::string::npos) pages.push_back(r);
  const std::string p = "GET /api/company/users?currentPage=";
  // Each page appears twice in a row: the failed page is asked for again before the next one, and
  // pages already read are not repeated.
  EXPECT_EQ(pages, (std::vector<std::string>{p + "1&pageSize=10000", p + "1&pageSize=10000", p + "2&pageSize=10000",
                                              p + "2&pageSize=10000", p + "3&pageSize=10000", p + "3&pageSize=10000"}));
  EXPECT_EQ(vm_->allUserViewModelList().size(), 24999u);
  // A fourth failure in one load fails it with the server's message.
  (*failures)["users 2"] = 4;
  EXPECT_FALSE(Load());
  EXPECT_EQ(errors_, std::vector<std::string>{"busy"});
  // The failed load leaves the contacts of the completed one in place.
  EXPECT_EQ(vm_->allUserViewModelList().size(), 24999u);
}

TEST_F(ContactsWebTest, ASilentReplyFailsItsOwnRunWithTheTimeOutText) {
  directory_.AddGroup({7, "Favourites", "Collection", {}});
  // One second keeps the test short. The departments request gets no reply, while the other
  // requests are answered normally.
  front_->setRequestTimeOut(1);
  directory_.SetFault([](const std::string& what) -> std::optional<servers::webapi::Reply> {
    if (what != "departments") return std::nullopt;
    servers::webapi::Reply silent;
    silent.misbehave = servers::webapi::Misbehaviour::kNoReply;
    return silent;
  });
  EXPECT_FALSE(Load());
  EXPECT_EQ(errors_, std::vector<std::string>{"<TimeOutHint>"});
  EXPECT_TRUE(vm_->allUserViewModelList().empty());
}

TEST_F(ContactsWebTest, GroupsAreCreatedCollectedAndDeleted) {
  ASSERT_TRUE(Load());
  bridge::tagCreateGroupInfoObj record;
  record.groupName = "Pair";
  record.type = kUserGroupType;
  record.userList = {9001, 9002};
  bool created = false;
  ASSERT_TRUE(vm_->createGroup(record, [&created](bool ok) { created = ok; }));
  // The creation's callback alone is not enough to wait for: the new group reaches the list once
  // the groups have been read again.
  ASSERT_TRUE(Pump([&] { return created && !vm_->isRefreshingGroupList(); }));
  auto list = vm_->groupListViewModel();
  ASSERT_EQ(list->groupVMList().size(), 1u);
  EXPECT_EQ(list->groupVMList()[0]->userList().size(), 2u);
  const auto requests = Requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), R"(POST /api/groups {"userIds":[9001,9002],"name":"Pair","type":"Group"})"),
            requests.end());

  // Collecting Bob: the server's collection lists him, and so does the model.
  auto bob = vm_->allUserViewModelMap()->at(9001);
  bool collected = false;
  bob->addCollection([&collected](bool ok) { collected = ok; });
  ASSERT_TRUE(Pump([&] { return collected; }));
  // Group 1000 is the collection group the first load created, and the body is a plain array of
  // user IDs. Uncollecting sends the same array with DELETE.
  EXPECT_EQ(Requests().back(), "POST /api/groups/1000/users [9001]");
  EXPECT_TRUE(bob->isCollection());
  ASSERT_EQ(vm_->collectionViewModel()->userList().size(), 1u);
  // The collection holds the very item from the user list, not a copy, so its flag and the list
  // cannot disagree.
  EXPECT_EQ(vm_->collectionViewModel()->userList()[0], bob);
  EXPECT_EQ(toasts_.back(), "<successfulCollection>");
  bool uncollected = false;
  bob->cancelCollection([&uncollected](bool ok) { uncollected = ok; });
  ASSERT_TRUE(Pump([&] { return uncollected; }));
  EXPECT_EQ(Requests().back(), "DELETE /api/groups/1000/users [9001]");
  EXPECT_TRUE(vm_->collectionViewModel()->userList().empty());

  bool deleted = false;
  // Copied now, because the entry is gone from the list once the deletion succeeds and the ID is
  // still needed for the checks.
  const int32_t id = list->groupVMList()[0]->groupInfo().ID;
  ASSERT_TRUE(list->removeGroup(list->groupVMList()[0], [&deleted](bool ok) { deleted = ok; }));
  ASSERT_TRUE(Pump([&] { return deleted; }));
  EXPECT_EQ(Requests().back(), "DELETE /api/groups/" + std::to_string(id));
  EXPECT_TRUE(list->groupVMList().empty());
  for (const auto& g : directory_.Groups()) EXPECT_NE(g.id, id);
}

}  // namespace
}  // namespace contacts
