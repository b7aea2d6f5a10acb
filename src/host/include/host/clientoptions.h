#pragma once
// The main program's command line: which server, who, which room. Without a
// server the program runs its own demo meeting in-process.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/secretprompt.h"

namespace host {

// The demo meeting's defaults, used when no server is given.
inline constexpr uint32_t kDemoRoomId = 1000;
inline constexpr const char* kDemoRoomName = "Demo room";
inline constexpr const char* kDemoUser = "Guest";

// The environment variables that may hold the passwords.
inline constexpr const char* kPasswordVariable = "KORVANA_PASSWORD";
inline constexpr const char* kRoomPasswordVariable = "KORVANA_ROOM_PASSWORD";
inline constexpr const char* kReportPasswordVariable = "KORVANA_REPORT_PASSWORD";
// Scripts the demo's configuration centre: "no-addresses" (the server
// addresses come back empty), "offer-update" or "require-update" (version
// 9.0 is offered), "no-platform" (the network features switch the
// service-platform login off); unset: it answers well and offers nothing.
inline constexpr const char* kDemoCentreVariable = "KORVANA_DEMO_CENTRE";
// The demo's HTTPS services' CAs in one PEM file in its documents folder,
// for --web-ca of a client in another program; removed when the demo ends.
inline constexpr const char* kDemoCaBundleName = "demo-ca.pem";

struct ClientOptions {
  std::string server;  // address link "TCP:host:port;" (normalised); empty: demo meeting
  std::string user;
  std::string password;
  bool hasPassword = false;  // without one the login is anonymous, user is the nick name
  uint32_t roomId = 0;
  std::string roomPassword;
  bool demo() const { return server.empty() && webConfig.empty(); }
  // Whether the demo meeting starts its media (the participant's audio and
  // camera, the local stand-in microphone). Not on the command line: the
  // idle benchmark runs the demo without it.
  bool demoMedia = true;

  // Where the passwords come from when not given as values; ResolvePasswords
  // reads them into password and roomPassword.
  bool promptPassword = false;  // --password without a value: asked on the terminal
  std::string passwordFile;     // --password-file
  std::string roomPasswordFile;  // --room-password-file
  bool hasRoomPassword = false;  // a room password was given in any form

  // --microphone and --speaker: the audio devices the room uses, by the
  // names the device lists show (empty: the room's own choice).
  std::string microphone;
  std::string speaker;

  // --features: a JSON file of feature switches and settings, which the
  // client puts into its configuration centre as the service would hand
  // them out; ReadFeatureFile reads it into features (name, value text).
  std::string featuresFile;
  std::vector<std::pair<std::string, std::string>> features;

  // --web-config: a "meetingMgrCfg.xml" naming the meeting-management web
  // service, where the program signs in with user and password before the
  // room (or instead of one, without --server). --web-ca: a PEM file of CA
  // certificates trusted for that service besides the system's; with
  // --server alone, for the configuration centre the server's entrance
  // names and the web service the centre's addresses name (the demo writes
  // such a file for clients of other programs: kDemoCaBundleName).
  std::string webConfig;
  std::string webCa;
  bool web() const { return !webConfig.empty(); }

  // --report-server: the report server's host ("host" or "host:port") that
  // "/report TEXT" uploads to, by FTP with the report account; its password
  // comes from --report-password-file or kReportPasswordVariable
  // (ResolvePasswords). Empty: "/report" leaves the package in the
  // documents folder.
  std::string reportServer;
  std::string reportPasswordFile;
  std::string reportPassword;
  // --report-ca: a PEM file of CA certificates trusted for the report
  // server's TLS besides the system's.
  std::string reportCa;

  // `korvana log [PATH]`: the log reader instead of a meeting.
  std::string logPath;  // empty: the documents folder's "log" folder
};

enum class ParseOutcome { kRun, kHelp, kLog, kError };

// args excludes the program name. On kError, error holds one line saying
// what was wrong (no trailing newline).
ParseOutcome ParseClientArgs(const std::vector<std::string>& args, ClientOptions* out, std::string* error);

// Reads the passwords the options point at: a password file, else the
// environment (kPasswordVariable, kRoomPasswordVariable; an empty variable
// counts as unset), else for --password without a value the prompt. A value
// on the command line wins over the environment. False with one line in
// error when a file cannot be read or the prompt cannot ask, and for a web
// sign-in (--web-config) left without a password in any form.
using EnvironmentLookup = std::function<const char*(const char* name)>;
bool ResolvePasswords(ClientOptions* options, const EnvironmentLookup& environment, const SecretPrompt& prompt,
                      std::string* error);

// Checks and normalises an address link: one or more "TCP:host:port" or
// "UDP:host:port" entries, each ended by ';' (a missing last ';' is added).
// False for anything else.
bool NormalizeAddrLink(const std::string& text, std::string* out);

// A feature file larger than this is refused.
inline constexpr size_t kMaxFeatureFileBytes = 1u << 20;

// Reads a feature file: one JSON object whose members are feature names with
// a text, number or true/false value (kept as text: "true"/"false", the
// number's decimal form). False with one line in error for a file that
// cannot be read, is too large, is not such an object, or holds another
// kind of value; features is then left as it was.
bool ReadFeatureFile(const std::string& path, std::vector<std::pair<std::string, std::string>>* features,
                     std::string* error);

// The --help text.
std::string ClientUsage();
// The commands typed in the room, one per line with what each does.
std::string RoomCommandList();
// The same commands by name only: "/files, /get N, ...".
std::string RoomCommandNames();

}  // namespace host
