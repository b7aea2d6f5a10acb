#pragma once
// The demo's meeting-management web service: an HTTPS server on 127.0.0.1,
// run in-process, that knows one account (the demo user), its rooms and
// the service platform's credentials (an anonymous user's too). Its
// certificate comes from a CA made for this run, written into a folder of
// the user's own (0700, the file 0600); the client trusts that CA through
// its CA setting, never by turning verification off, and learns the
// service's addresses from the demo's configuration centre. The file goes
// when the service stops.
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace servers::conference {
class ConfServer;
}
namespace servers::webapi {
class ContactsDirectory;
class WebApiServer;
struct Request;
struct Reply;
class OAuthEndpoint;
}

namespace demo {

class DemoWebService {
 public:
  // The demo account's user id and the platform application it is given.
  static constexpr int32_t kDemoUserId = 1;
  static constexpr const char* kDemoAppId = "korvana-demo";
  // The demo participant's user id in the company directory (his id in
  // the demo room too).
  static constexpr int32_t kDemoPeerUserId = 9001;
  // The directory's users, by id: the account, the participant and a few
  // colleagues who stay offline. The platform's company table lists them.
  static std::vector<int64_t> DirectoryUserIds();
  // Where the files go, under the documents folder.
  static constexpr const char* kFolderName = "demo-web";

  struct Account {
    std::string user;
    std::string password;
    uint32_t roomId = 0;
    std::string roomName;
    // The account's other rooms, listed after the first.
    struct Room {
      uint32_t roomId = 0;
      std::string roomName;
    };
    std::vector<Room> moreRooms;
    // The OAuth client the service knows the app by; empty: a client made
    // up for the run (the config file names it).
    std::string oauthKey;
    std::string oauthSecret;
    // Told (on the server's thread) the user id an anonymous user's
    // platform token was handed to, so the platform can take it.
    std::function<void(const std::string& userId, const std::string& token)> anonymousGrant;
    // Makes the room of a new instant meeting (its name given) and answers
    // its id, 0 when none could be made; unset: instant meetings are
    // refused.
    std::function<uint32_t(const std::string& name)> makeInstantRoom;
  };
  // Instant meetings as new rooms of the demo's conference server (up to
  // 16 users each), numbered from first on; none without a server.
  static constexpr uint32_t kFirstInstantRoom = 5001;
  static std::function<uint32_t(const std::string& name)> InstantRoomsAt(servers::conference::ConfServer* server,
                                                                         uint32_t first);
  // The instant meetings' path; users are added under "<path>/<id>/users".
  static constexpr const char* kInstantMeetingsPath = "/api/instantMeetings";

  DemoWebService();
  ~DemoWebService();
  DemoWebService(const DemoWebService&) = delete;
  DemoWebService& operator=(const DemoWebService&) = delete;

  // Makes the folder and the CA and starts the server.
  // False with one line in *error.
  bool Start(const std::string& folder, const Account& account, std::string* error);
  // Stops the server and removes the files; idempotent.
  void Stop();

  const std::string& CaFile() const { return caFile_; }
  // "https://127.0.0.1:<port>", the routes' base.
  std::string BaseUrl() const;
  // Answers a request that another server (a private server's one host)
  // took for this service's routes, as if it had come here; refused (503)
  // once the service stopped.
  servers::webapi::Reply Handle(const servers::webapi::Request& request);
  // The service-platform token the service hands out (a secret).
  const std::string& PlatformToken() const { return platformToken_; }
  // The company directory and the account's contact groups, kept for the
  // run (none before Start).
  servers::webapi::ContactsDirectory* Contacts() const { return contacts_.get(); }
  // Every request the service received, in order (none before Start).
  std::vector<servers::webapi::Request> Received() const;
  // An instant meeting made as its route makes one (for the demo's
  // participant, who calls from here): its room, 0 when none was made.
  uint32_t CreateInstantMeeting(const std::string& name) const;

 private:
  std::unique_ptr<servers::webapi::OAuthEndpoint> oauth_;
  std::unique_ptr<servers::webapi::WebApiServer> server_;
  // Held shared by a handed-over request, alone by Stop.
  mutable std::shared_mutex serving_;
  std::unique_ptr<servers::webapi::ContactsDirectory> contacts_;
  std::string folder_;
  std::string caFile_;
  std::string platformToken_;
  std::function<uint32_t(const std::string&)> makeInstantRoom_;
};

// Writes text to path, created or replaced with mode 0600 (links refused).
bool WritePrivateFile(const std::string& path, const std::string& text);

}  // namespace demo
