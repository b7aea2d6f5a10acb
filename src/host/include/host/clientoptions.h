#pragma once
// The main program's command line: which server, who, which room. Without a
// server the program runs its own demo meeting in-process.
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The demo meeting's defaults, used when no server is given.
inline constexpr uint32_t kDemoRoomId = 1000;
inline constexpr const char* kDemoRoomName = "Demo room";
inline constexpr const char* kDemoUser = "Guest";

struct ClientOptions {
  std::string server;  // address link "TCP:host:port;" (normalised); empty: demo meeting
  std::string user;
  std::string password;
  bool hasPassword = false;  // without one the login is anonymous, user is the nick name
  uint32_t roomId = 0;
  std::string roomPassword;
  bool demo() const { return server.empty(); }
};

enum class ParseOutcome { kRun, kHelp, kError };

// args excludes the program name. On kError, error holds one line saying
// what was wrong (no trailing newline).
ParseOutcome ParseClientArgs(const std::vector<std::string>& args, ClientOptions* out, std::string* error);

// Checks and normalises an address link: one or more "TCP:host:port" or
// "UDP:host:port" entries, each ended by ';' (a missing last ';' is added).
// False for anything else.
bool NormalizeAddrLink(const std::string& text, std::string* out);

// The --help text.
std::string ClientUsage(const std::string& program);

}  // namespace host
