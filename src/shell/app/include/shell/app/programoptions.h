#pragma once
// The window program's command line:
//   korvana [URL] [--server ADDR --user NAME [--password [PW] | --password-file F] --room N]
//           [--web-ca FILE] [--window WxH] [--text ...]
//           [--report-server HOST[:PORT] [--report-password-file F]]
// A server, user and room become a login URL handled in-process exactly as a
// link the desktop opens; without a URL or a server the program runs the
// demo meeting and signs its account in the same way.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace shell {

// The scheme of the login URLs the program builds itself.
inline constexpr const char* kLoginUrlScheme = "korvana";
// The port of a server named without one.
inline constexpr const char* kDefaultServerPort = "1089";
// The environment variable that may hold the account password.
inline constexpr const char* kProgramPasswordVariable = "KORVANA_PASSWORD";
// The environment variable that may hold the report account's password.
inline constexpr const char* kProgramReportPasswordVariable = "KORVANA_REPORT_PASSWORD";

struct ProgramOptions {
  std::string url;  // a login URL given as the one plain argument
  // --server: "host[:port]" or the text client's "TCP:host:port;" links,
  // several separated by "," or ";"; kept as (host, port) pairs.
  std::vector<std::pair<std::string, std::string>> servers;
  std::string user;
  std::string password;
  bool hasPassword = false;     // a password was given in some form
  bool promptPassword = false;  // --password without a value
  std::string passwordFile;
  std::string room;  // decimal room number
  // --web-ca: a PEM file of CA certificates trusted besides the system's
  // for the configuration centre and web service the server names (the
  // demo's: demo-ca.pem in its documents folder).
  std::string webCa;
  int windowWidth = 0;  // --window WxH; 0: the default size
  int windowHeight = 0;
  // --report-server: "host" or "host:port" of the FTP server that problem
  // reports and crash packages go to (empty: none).
  std::string reportServer;
  // --report-password-file; the password itself once resolved (from the
  // file, else the environment).
  std::string reportPasswordFile;
  std::string reportPassword;

  bool demo() const { return url.empty() && servers.empty(); }
};

enum class ProgramParse {
  kRun,   // the window program
  kText,  // --text first: the text client runs with the arguments after it
  kLog,   // "log" first: the log reader runs with the arguments ("log" included)
  kHelp,
  kError,
};

// args excludes the program name. On kError, error holds one line.
ProgramParse ParseProgramOptions(const std::vector<std::string>& args, ProgramOptions* out, std::string* error);

// Reads the password a --password-file or the environment holds (a value on
// the command line wins; an empty variable counts as unset). False with one
// line in error when the file cannot be read. A bare --password without any
// other source is refused: the window program asks nothing on a terminal.
// The report account's password comes from --report-password-file, else
// KORVANA_REPORT_PASSWORD; a report server without one is refused.
using ProgramEnvironment = std::function<const char*(const char* name)>;
bool ResolveProgramPassword(ProgramOptions* options, const ProgramEnvironment& environment, std::string* error);

// Percent-encodes a login item's value so that the URL's host stays one
// valid piece of text (every byte but letters, digits and "-._~").
std::string EncodeLoginItemValue(const std::string& value);

// The in-process login URL of the options: a private server's link
// ("launcher.tovex://", the server is one the user names) and the items
// key(value) run together: svrAddress and svrPort (comma lists), roomID,
// userName and userPwd with userType 1 when there is a password, else
// nickName with userType 2, and auto(1). False with one line in error when
// a value holds ")", which the item syntax cannot carry.
bool LoginUrlFromOptions(const ProgramOptions& options, std::string* url, std::string* error);

// The arguments the text client gets when the window program cannot open a
// window: the same, less the window's own (--window WxH).
std::vector<std::string> TextClientArguments(const std::vector<std::string>& args);

// The --help text.
std::string ProgramUsage();

// The client size a window asked for (--window) takes on a screen whose
// available area (the screen less the desktop's panels) is given: each side
// at most what that area leaves beside the window's frame (title bar and
// borders, frameWidth and frameHeight together; 0 before a window manager
// has framed it), so that the title and the tool bar stay on the screen. An
// unknown area (either side 0) keeps the size asked.
struct WindowClientSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowClientSize&) const = default;
};
WindowClientSize FitWindowToScreen(int width, int height, int availableWidth, int availableHeight, int frameWidth = 0,
                                   int frameHeight = 0);

}  // namespace shell
