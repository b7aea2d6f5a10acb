#include "host/clientoptions.h"

#include <cctype>
#include <cstdlib>

namespace host {

namespace {

bool ParseUint32(const std::string& text, uint32_t* out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool ValidEntry(const std::string& entry, std::string* normalised) {
  const size_t first = entry.find(':');
  const size_t last = entry.rfind(':');
  if (first == std::string::npos || first == last) return false;
  const std::string proto = Upper(entry.substr(0, first));
  if (proto != "TCP" && proto != "UDP") return false;
  const std::string hostPart = entry.substr(first + 1, last - first - 1);
  if (hostPart.empty()) return false;
  for (char c : hostPart) {
    // Host names and IPv4 addresses only: the link's separators must not
    // sneak in through the host.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
  }
  uint32_t port = 0;
  if (!ParseUint32(entry.substr(last + 1), &port) || port == 0 || port > 65535) return false;
  *normalised += proto + ":" + hostPart + ":" + std::to_string(port) + ";";
  return true;
}

bool IsValueOption(const std::string& a) {
  return a == "--server" || a == "--user" || a == "--password" || a == "--room" || a == "--room-password";
}

}  // namespace

bool NormalizeAddrLink(const std::string& text, std::string* out) {
  std::string result;
  size_t pos = 0;
  size_t entries = 0;
  while (pos < text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(pos, end - pos);
    if (entry.empty() || !ValidEntry(entry, &result)) return false;
    ++entries;
    pos = end + 1;
  }
  if (entries == 0) return false;
  *out = result;
  return true;
}

ParseOutcome ParseClientArgs(const std::vector<std::string>& args, ClientOptions* out, std::string* error) {
  // --help wins wherever it stands as an option (not as an option's value).
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return ParseOutcome::kHelp;
    if (IsValueOption(args[i])) ++i;
  }
  ClientOptions opts;
  bool haveUser = false;
  bool haveRoom = false;
  bool haveServer = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!IsValueOption(a)) {
      *error = "unknown argument: " + a;
      return ParseOutcome::kError;
    }
    if (i + 1 >= args.size()) {
      *error = a + " needs a value";
      return ParseOutcome::kError;
    }
    const std::string& v = args[++i];
    if (a == "--server") {
      if (!NormalizeAddrLink(v, &opts.server)) {
        *error = "bad server address \"" + v + "\" (expected TCP:host:port;)";
        return ParseOutcome::kError;
      }
      haveServer = true;
    } else if (a == "--user") {
      if (v.empty()) {
        *error = "--user needs a non-empty name";
        return ParseOutcome::kError;
      }
      opts.user = v;
      haveUser = true;
    } else if (a == "--password") {
      opts.password = v;
      opts.hasPassword = true;
    } else if (a == "--room") {
      if (!ParseUint32(v, &opts.roomId) || opts.roomId == 0) {
        *error = "bad room id \"" + v + "\" (expected a number from 1 to 4294967295)";
        return ParseOutcome::kError;
      }
      haveRoom = true;
    } else {
      opts.roomPassword = v;
    }
  }
  if (haveServer) {
    if (!haveUser) {
      *error = "--user is required with --server";
      return ParseOutcome::kError;
    }
    if (!haveRoom) {
      *error = "--room is required with --server";
      return ParseOutcome::kError;
    }
  } else {
    if (!haveUser) opts.user = kDemoUser;
    if (!haveRoom) opts.roomId = kDemoRoomId;
  }
  *out = opts;
  return ParseOutcome::kRun;
}

std::string ClientUsage(const std::string& program) {
  return "Usage: " + program +
         " [--server \"TCP:host:port;\" --user NAME [--password PASSWORD] --room ID [--room-password PASSWORD]]\n"
         "Logs in, enters the room, prints room events (users entering and leaving, audio and video\n"
         "changes, chat) one per line, and sends each line typed on standard input as a chat message.\n"
         "End of input or Ctrl-C leaves the room.\n"
         "  --server LINK          the conference server's address link; without it a demo meeting\n"
         "                         runs in-process (user \"" + std::string(kDemoUser) + "\", room " +
         std::to_string(kDemoRoomId) + ")\n"
         "  --user NAME            account name, or nick name when no password is given\n"
         "  --password PASSWORD    account password; without it the login is anonymous\n"
         "  --room ID              the room to enter\n"
         "  --room-password PASS   the room's password, when it has one\n"
         "  --help                 this text\n"
         "The demo meeting also carries media: a loopback media server, the participant's audio and\n"
         "video, and the local stand-in microphone. \"media: receiving audio and video from NAME\" is\n"
         "printed once both streams play, and at the leave \"media: user ID audio N frames, video M\n"
         "frames\" counts the frames played per stream.\n"
         "Exit code: 0 after a clean leave, 1 on an error, 2 on a bad command line.\n";
}

}  // namespace host
