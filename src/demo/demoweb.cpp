/*
 * Serves the web API of a demo company out of memory: sign-in, the user's data, the room list,
 * platform credentials, the company directory and instant meetings. Start builds the OAuth
 * endpoint, the server and the directory, registers the routes and then starts the server. The
 * handlers keep copies of the account's data but a plain pointer to the OAuth endpoint, so Stop
 * takes the server down before the endpoint. Requests handed in through Handle hold a shared lock
 * that Stop takes exclusively. Successful JSON answers are built through Envelope.
 */
#include "demo/demoweb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <functional>
#include <cstdlib>
#include <random>

#include "framework/logfs.h"
#include "servers/conference/confserver.h"
#include "servers/webapi/contactsdirectory.h"
#include "servers/webapi/webapiserver.h"

namespace demo {

namespace {

// A fresh random text for the run's client secret, the demo password when
// none was given and the platform token: nothing of the kind is built in.
std::string RandomHex(size_t bytes) {
  // Each random byte becomes two digits, high half first, so 0xa7 gives "a7" and the text is twice
  // as long as the byte count.
  std::random_device rd;
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    const unsigned v = rd() & 0xFFu;
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
  return out;
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// The length is passed along, so a value holding a zero byte is written whole instead of ending
// there.
void Str(JsonWriter& w, const char* key, const std::string& value) {
  w.Key(key);
  w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

void Int(JsonWriter& w, const char* key, int64_t value) {
  w.Key(key);
  w.Int64(value);
}

// Runs fill inside the open object, after the success members. It must write key and value pairs
// and close every object or array it opens. A fill that writes nothing leaves
// {"resCode":1,"resMessage":"ok"}.
std::string Envelope(const std::function<void(JsonWriter&)>& fill) {
  rapidjson::StringBuffer sb;
  JsonWriter w(sb);
  w.StartObject();
  Int(w, "resCode", 1);
  Str(w, "resMessage", "ok");
  fill(w);
  w.EndObject();
  return std::string(sb.GetString(), sb.GetSize());
}

using Directory = servers::webapi::ContactsDirectory;

// The demo company: its departments, and its people beside the account.
const Directory::Dept kDemoDepartments[] = {
    {1, "Korvana Demo", 0}, {2, "Meetings", 1}, {3, "Engineering", 1}, {4, "Design", 3}};
// Both DirectoryUserIds and Start read this table, so a person added here appears in the list of
// ids and in the served directory alike.
const Directory::User kDemoColleagues[] = {
    {DemoWebService::kDemoPeerUserId, "bob", "Bob", 2},
    {9101, "carol", "Carol", 3},
    {9102, "dave", "Dave", 4},
    {9103, "erin", "Erin", 3},
};

}  // namespace

// The account's own id comes first, then the colleagues' in table order, ending 9101, 9102, 9103.
std::vector<int64_t> DemoWebService::DirectoryUserIds() {
  std::vector<int64_t> ids = {kDemoUserId};
  for (const Directory::User& user : kDemoColleagues) ids.push_back(user.id);
  return ids;
}

// True means that the whole text was written and the close succeeded. The old content is gone as
// soon as the file opens, so a later failure leaves it empty or partly written. With O_NOFOLLOW a
// path whose last part is a symbolic link is refused.
bool WritePrivateFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // The mode given to open counts only for a file it creates; this narrows one that already
  // existed before any text goes in.
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    // write may take fewer bytes than offered: with 10 to write and 4 taken, the next round offers
    // the remaining 6. A result of zero counts as failure, or the loop might not end.
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // close stands first in the condition so that the descriptor is released even when a write has
  // failed.
  return close(fd) == 0 && ok;
}

DemoWebService::DemoWebService() = default;

DemoWebService::~DemoWebService() { Stop(); }

// On failure it returns false; error must point to a string, as the folder's failure is written
// through it without a check.
bool DemoWebService::Start(const std::string& folder, const Account& account, std::string* error) {
  // "/tmp/demo" becomes "/tmp/demo/", while an empty folder stays empty rather than turning into
  // the root.
  folder_ = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  if (!MakePrivateFolder(folder_)) {
    *error = "cannot make " + folder_;
    return false;
  }
  servers::webapi::OAuthEndpoint::Options auth;
  auth.clientKey = account.oauthKey.empty() ? "korvana-demo-client" : account.oauthKey;
  // Without a configured secret, each start draws a new one of 32 hex digits.
  auth.clientSecret = account.oauthSecret.empty() ? RandomHex(16) : account.oauthSecret;
  oauth_ = std::make_unique<servers::webapi::OAuthEndpoint>(auth);
  oauth_->AddUser(account.user, account.password);
  // Drawn anew on each start, 48 digits long; both platform routes hand out this same token.
  platformToken_ = RandomHex(24);

  servers::webapi::ServerOptions options;
  options.dir = folder_;
  server_ = std::make_unique<servers::webapi::WebApiServer>(options);
  servers::webapi::OAuthEndpoint* oauth = oauth_.get();
  oauth_->Install(server_.get());
  // The account is captured by value, so the handler does not depend on the caller's object after
  // Start returns.
  server_->Route("GET", "/api/user", [oauth, account](const servers::webapi::Request& r) {
    // CheckBearer returns a reply when it refuses the request and nothing when the handler may go
    // on.
    if (auto refused = oauth->CheckBearer(r)) return *refused;
    return servers::webapi::Reply::Json(Envelope([&](JsonWriter& w) {
      w.Key("userInfo");
      w.StartObject();
      Str(w, "userName", account.user);
      Str(w, "userLevel", "1");
      Int(w, "userId", kDemoUserId);
      Str(w, "sex", "");
      Str(w, "displayName", account.user);
      Str(w, "depName", "Demo");
      Int(w, "companyId", 1);
      w.EndObject();
    }));
  });
  server_->Route("POST", "/api/rooms", [oauth, account](const servers::webapi::Request& r) {
    if (auto refused = oauth->CheckBearer(r)) return *refused;
    return servers::webapi::Reply::Json(Envelope([&](JsonWriter& w) {
      // The account's main room is counted with the extra ones: two in moreRooms give 3, matching
      // the entries written below.
      Int(w, "totalCount", static_cast<int64_t>(1 + account.moreRooms.size()));
      w.Key("roomList");
      w.StartArray();
      auto room = [&](uint32_t roomId, const std::string& name, int64_t present) {
        w.StartObject();
        Int(w, "roomId", roomId);
        Str(w, "roomName", name);
        Int(w, "curUserCount", present);
        Int(w, "maxUserCount", 16);
        Int(w, "userId", kDemoUserId);
        w.EndObject();
      };
      // The demo room is where the participant waits; the others are empty.
      room(account.roomId, account.roomName, 1);
      for (const Account::Room& more : account.moreRooms) room(more.roomId, more.roomName, 0);
      w.EndArray();
    }));
  });
  // A local copy lets the handlers hold the token itself instead of reaching back into this
  // object.
  const std::string token = platformToken_;
  server_->Route("GET", "/api/platform", [oauth, token](const servers::webapi::Request& r) {
    if (auto refused = oauth->CheckBearer(r)) return *refused;
    return servers::webapi::Reply::Json(Envelope([&](JsonWriter& w) {
      w.Key("result");
      w.StartObject();
      Str(w, "appId", kDemoAppId);
      Str(w, "token", token);
      w.EndObject();
    }));
  });
  // The anonymous user's platform credentials and a room's short
  // information need no signed-in user.
  const std::function<void(const std::string&, const std::string&)> grant = account.anonymousGrant;
  server_->Route("GET", "/api/platform/anonymous", [token, grant](const servers::webapi::Request& r) {
    std::string userId;
    // If the parameter is repeated the last value wins, and an empty one is answered like a
    // missing one.
    for (const auto& [name, value] : r.queryParams)
      if (name == "userId") userId = value;
    if (userId.empty()) return servers::webapi::Reply::Json(R"({"resCode":0,"resMessage":"no user"})");
    // The grant runs before the reply is built, so it has returned by the time the client receives
    // the token.
    if (grant) grant(userId, token);
    return servers::webapi::Reply::Json(Envelope([&](JsonWriter& w) {
      w.Key("result");
      w.StartObject();
      Str(w, "appId", kDemoAppId);
      Str(w, "token", token);
      w.EndObject();
    }));
  });
  server_->Route("POST", "/api/room", [account](const servers::webapi::Request&) {
    return servers::webapi::Reply::Json(Envelope([&](JsonWriter& w) {
      w.Key("roomInfo");
      w.StartObject();
      Int(w, "roomId", account.roomId);
      Int(w, "companyId", 1);
      Str(w, "roomName", account.roomName);
      w.EndObject();
    }));
  });
  // The company directory; the account has no contact group at first.
  contacts_ = std::make_unique<Directory>();
  for (const Directory::Dept& dept : kDemoDepartments) contacts_->AddDept(dept);
  contacts_->AddUser({kDemoUserId, account.user, account.user, 2});
  for (const Directory::User& user : kDemoColleagues) contacts_->AddUser(user);
  // The directory's routes get the same bearer check as the handlers above.
  contacts_->Install(server_.get(), [oauth](const servers::webapi::Request& r) { return oauth->CheckBearer(r); });
  // Instant meetings (contact calls): a new room each, whose number is the
  // invitation code; adding users only answers.
  const std::function<uint32_t(const std::string&)> makeRoom = account.makeInstantRoom;
  // The route below and CreateInstantMeeting call copies of one function. With the one from
  // InstantRoomsAt the copies share a counter, so both ways draw from the same run of room
  // numbers.
  makeInstantRoom_ = makeRoom;
  server_->Route("POST", kInstantMeetingsPath, [oauth, makeRoom](const servers::webapi::Request& r) {
    if (auto refused = oauth->CheckBearer(r)) return *refused;
    std::string name;
    // A missing mode, or text that does not begin with a number, ends up as 0.
    int64_t verifyMode = 0;
    for (const auto& [key, value] : r.jsonMembers) {
      if (key == "meetingName") name = value;
      if (key == "verifyMode") verifyMode = std::strtoll(value.c_str(), nullptr, 10);
    }
    // Zero stands for no room, whether no function was given or the function made none.
    const uint32_t roomId = makeRoom ? makeRoom(name) : 0;
    if (roomId == 0) return servers::webapi::Reply::Json(R"({"resCode":0,"resMessage":"no room"})");
    return servers::webapi::Reply::Json(Envelope([&](JsonWriter& w) {
      w.Key("result");
      w.StartObject();
      Str(w, "meetingName", name);
      Int(w, "creatorId", kDemoUserId);
      Int(w, "verifyMode", verifyMode);
      Int(w, "maxUserCount", 16);
      Int(w, "meetingTemplate", 0);
      Int(w, "roomId", roomId);
      Str(w, "inviteCode", std::to_string(roomId));
      w.Key("userInfos");
      w.StartArray();
      w.EndArray();
      w.EndObject();
    }));
  });
  // The added slash leaves the bare path to the route above; this one takes the longer paths
  // beneath it.
  server_->RoutePrefix("POST", std::string(kInstantMeetingsPath) + "/", [oauth](const servers::webapi::Request& r) {
    if (auto refused = oauth->CheckBearer(r)) return *refused;
    return servers::webapi::Reply::Json(Envelope([](JsonWriter&) {}));
  });
  // Stop also copes with a server that did not start, and drops the endpoint, directory and room
  // function already set up.
  if (!server_->Start(error)) {
    Stop();
    return false;
  }
  // The CA file is public, yet it is the user's own like everything else
  // the client writes.
  caFile_ = server_->CaFile();
  chmod(caFile_.c_str(), 0600);

  return true;
}

// The list is empty before Start and after Stop, since the requests are held by the server.
std::vector<servers::webapi::Request> DemoWebService::Received() const {
  return server_ ? server_->Received() : std::vector<servers::webapi::Request>{};
}

// Returns a function that adds a room per call: with first 5000 the rooms are 5000, 5001 and so
// on. The counter is shared by all copies of the function and atomic, so simultaneous calls get
// different numbers. A null server yields 0 and uses up no number. The server is held by plain
// pointer and must outlive the function.
std::function<uint32_t(const std::string&)> DemoWebService::InstantRoomsAt(servers::conference::ConfServer* server,
                                                                          uint32_t first) {
  auto next = std::make_shared<std::atomic<uint32_t>>(first);
  return [server, next](const std::string& name) -> uint32_t {
    if (!server) return 0;
    const uint32_t id = next->fetch_add(1);
    server->AddRoom({id, name, 16, false, ""});
    return id;
  };
}

uint32_t DemoWebService::CreateInstantMeeting(const std::string& name) const {
  return (server_ && makeInstantRoom_) ? makeInstantRoom_(name) : 0;
}

// The shared lock lets several requests run side by side while keeping Stop from removing the
// server under them. A request arriving after Stop gets status 503.
servers::webapi::Reply DemoWebService::Handle(const servers::webapi::Request& request) {
  std::shared_lock<std::shared_mutex> serving(serving_);
  if (!server_) return servers::webapi::Reply::Json(R"({"error":"stopped"})", 503);
  return server_->Handle(request);
}

std::string DemoWebService::BaseUrl() const { return server_ ? server_->BaseUrl() : std::string(); }

// May be called repeatedly or on a half-built service. The server goes first because its handlers
// use the endpoint. It must not be called from a handler running under Handle, as that thread
// already holds the lock in shared mode. The CA file's name is cleared after removal, so a second
// call removes nothing.
void DemoWebService::Stop() {
  // A request handed over from another host finishes first.
  std::unique_lock<std::shared_mutex> serving(serving_);
  if (server_) server_->Stop();
  server_.reset();
  contacts_.reset();
  oauth_.reset();
  makeInstantRoom_ = nullptr;
  if (!caFile_.empty()) std::remove(caFile_.c_str());
  caFile_.clear();
}

}  // namespace demo
