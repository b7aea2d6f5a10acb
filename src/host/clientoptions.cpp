/*
 * Turns the command line into a checked set of client options and fills in what has to be read
 * from elsewhere. ParseClientArgs only looks at the arguments; ResolvePasswords then has to run on
 * its result, since it fetches secrets from files, the terminal or the environment and makes the
 * checks that need them. ReadFeatureFile loads feature switches from JSON separately. The
 * functions that can fail report through a return value and write an error text for the user. The
 * help text and the room's command list are built here too, the short list of command names being
 * cut out of the longer one.
 */
#include "host/clientoptions.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "host/consoleinput.h"

namespace host {

namespace {

// Takes digits only, so signs and spaces are refused. Ten digits at most cannot overflow the
// 64-bit sum, and the range check then settles the rest: "4294967295" passes and "4294967296" does
// not. On failure out is left unchanged.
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
  // toupper is undefined for negative values, which a plain char can hold for bytes above 127,
  // hence the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Checks one entry of an address link and appends its full form to normalised. "srv:80" becomes
// "TCP:srv:80;" and "udp:srv:0080" becomes "UDP:srv:80;". The append is the last step, so a
// refused entry adds nothing.
bool ValidEntry(const std::string& entry, std::string* normalised) {
  const size_t first = entry.find(':');
  const size_t last = entry.rfind(':');
  if (first == std::string::npos) return false;
  // A plain "host:port" is a TCP entry.
  const bool plain = first == last;
  const std::string proto = plain ? std::string("TCP") : Upper(entry.substr(0, first));
  if (proto != "TCP" && proto != "UDP") return false;
  // The host is what lies between the first and the last colon. For "udp:srv:80" these are at 3
  // and 7, which gives 3 characters from position 4. Any further colon ends up in the host and is
  // refused below.
  const std::string hostPart = plain ? entry.substr(0, first) : entry.substr(first + 1, last - first - 1);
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

// An option must be listed here to be accepted at all: ParseClientArgs calls anything else an
// unknown argument, and both of its passes use this list to step over values. A new option also
// needs its own branch there, because the last branch takes whatever is left as
// --room-password-file.
bool IsValueOption(const std::string& a) {
  return a == "--server" || a == "--user" || a == "--password" || a == "--password-file" || a == "--room" ||
         a == "--room-password" || a == "--room-password-file" || a == "--features" || a == "--microphone" ||
         a == "--speaker" || a == "--web-config" || a == "--web-ca" || a == "--report-server" ||
         a == "--report-password-file" || a == "--report-ca";
}

// A host name or IPv4 address, optionally with a port: nothing that could
// change the upload's path or scheme.
bool ValidReportServer(const std::string& text) {
  const size_t colon = text.find(':');
  // Without a colon find gives npos, and substr then takes the whole text as the host.
  const std::string hostPart = text.substr(0, colon);
  if (hostPart.empty()) return false;
  for (char c : hostPart) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
  }
  if (colon == std::string::npos) return true;
  uint32_t port = 0;
  // A second colon lands in the port text and fails the digit check, so "host:80:90" is refused,
  // as is "host:" with its empty port.
  return ParseUint32(text.substr(colon + 1), &port) && port != 0 && port <= 65535;
}

bool IsOption(const std::string& a) { return IsValueOption(a) || a == "--help" || a == "-h"; }

// --password takes a value unless it stands last or another option follows
// it; then the password is asked for on the terminal.
bool TakesValue(const std::vector<std::string>& args, size_t i) {
  if (args[i] != "--password") return true;
  return i + 1 < args.size() && !IsOption(args[i + 1]);
}

}  // namespace

// Brings an address link into one form, with a protocol and a closing semicolon on each entry:
// "a:1;b:2" becomes "TCP:a:1;TCP:b:2;". A single semicolon at the end is fine, but an empty entry
// as in "a:1;;" refuses the whole link. out is written only on success.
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
  // Reached with no entries only for an empty text.
  if (entries == 0) return false;
  *out = result;
  return true;
}

// Fills out only for kRun and kLog, and error only for kError, so a failed parse leaves the
// caller's options as they were. "log" is a command of its own and counts only as the first
// argument. When an option is repeated, the last value holds.
ParseOutcome ParseClientArgs(const std::vector<std::string>& args, ClientOptions* out, std::string* error) {
  if (!args.empty() && args[0] == "log") {
    if (args.size() > 1 && (args[1] == "--help" || args[1] == "-h")) return ParseOutcome::kHelp;
    if (args.size() > 2) {
      *error = "log takes one file or folder, not " + std::to_string(args.size() - 1);
      return ParseOutcome::kError;
    }
    // Without a name logPath keeps its default, so the caller can tell "log" alone from "log" with
    // a file.
    ClientOptions opts;
    if (args.size() == 2) {
      if (args[1].empty()) {
        *error = "log needs a non-empty file or folder name";
        return ParseOutcome::kError;
      }
      opts.logPath = args[1];
    }
    *out = opts;
    return ParseOutcome::kLog;
  }
  // --help wins wherever it stands as an option (not as an option's value).
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return ParseOutcome::kHelp;
    // Steps over values exactly as the main pass does, so "--user --help" is a user called
    // "--help" and not a request for help. The two passes have to stay in step.
    if (IsValueOption(args[i]) && TakesValue(args, i)) ++i;
  }
  ClientOptions opts;
  // These flags record that an option was given, which the stored values cannot always show: an
  // empty password passed on the command line is still a password.
  bool haveUser = false;
  bool haveRoom = false;
  bool haveServer = false;
  bool passwordValue = false;
  bool roomPasswordValue = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!IsValueOption(a)) {
      *error = "unknown argument: " + a;
      return ParseOutcome::kError;
    }
    if (a == "--password" && !TakesValue(args, i)) {
      // A bare --password after one with a value overrides it, so the earlier text and its flag
      // are both cleared. The opposite order is handled in the branch that stores a value.
      opts.promptPassword = true;
      opts.password.clear();
      passwordValue = false;
      continue;
    }
    if (i + 1 >= args.size()) {
      *error = a + " needs a value";
      return ParseOutcome::kError;
    }
    // Moves past the value as well, so the loop goes on with the next option.
    const std::string& v = args[++i];
    if (a == "--server") {
      if (!NormalizeAddrLink(v, &opts.server)) {
        *error = "bad server address \"" + v + "\" (expected host:port or TCP:host:port;)";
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
      opts.promptPassword = false;
      passwordValue = true;
    } else if (a == "--password-file") {
      if (v.empty()) {
        *error = "--password-file needs a file name";
        return ParseOutcome::kError;
      }
      opts.passwordFile = v;
    } else if (a == "--room") {
      // Room 0 is refused here, so a room id given by the user is never zero.
      if (!ParseUint32(v, &opts.roomId) || opts.roomId == 0) {
        *error = "bad room id \"" + v + "\" (expected a number from 1 to 4294967295)";
        return ParseOutcome::kError;
      }
      haveRoom = true;
    } else if (a == "--features") {
      if (v.empty()) {
        *error = "--features needs a file name";
        return ParseOutcome::kError;
      }
      opts.featuresFile = v;
    } else if (a == "--web-config" || a == "--web-ca") {
      if (v.empty()) {
        *error = a + " needs a file name";
        return ParseOutcome::kError;
      }
      (a == "--web-config" ? opts.webConfig : opts.webCa) = v;
    } else if (a == "--report-ca") {
      if (v.empty()) {
        *error = "--report-ca needs a file name";
        return ParseOutcome::kError;
      }
      opts.reportCa = v;
    } else if (a == "--report-server") {
      if (!ValidReportServer(v)) {
        *error = "bad report server \"" + v + "\" (expected host or host:port)";
        return ParseOutcome::kError;
      }
      opts.reportServer = v;
    } else if (a == "--report-password-file") {
      if (v.empty()) {
        *error = "--report-password-file needs a file name";
        return ParseOutcome::kError;
      }
      opts.reportPasswordFile = v;
    } else if (a == "--microphone" || a == "--speaker") {
      if (v.empty()) {
        *error = a + " needs a device name";
        return ParseOutcome::kError;
      }
      (a == "--microphone" ? opts.microphone : opts.speaker) = v;
    } else if (a == "--room-password") {
      // An empty room password is accepted and still counts as given, which keeps ResolvePasswords
      // from turning to the environment variable.
      opts.roomPassword = v;
      roomPasswordValue = true;
    } else {
      // Only --room-password-file can get here, because IsValueOption let the argument through and
      // every other name on its list has a branch above.
      if (v.empty()) {
        *error = "--room-password-file needs a file name";
        return ParseOutcome::kError;
      }
      opts.roomPasswordFile = v;
    }
  }
  // Options that exclude or need each other are checked after the loop, so the order in which they
  // were typed does not matter.
  if (!opts.passwordFile.empty() && (passwordValue || opts.promptPassword)) {
    *error = "give the password one way only: --password or --password-file";
    return ParseOutcome::kError;
  }
  if (!opts.roomPasswordFile.empty() && roomPasswordValue) {
    *error = "give the room password one way only: --room-password or --room-password-file";
    return ParseOutcome::kError;
  }
  // True as soon as a source is named, even though a file or the terminal has not been read yet.
  // ResolvePasswords fetches the text later.
  opts.hasPassword = passwordValue || opts.promptPassword || !opts.passwordFile.empty();
  opts.hasRoomPassword = roomPasswordValue || !opts.roomPasswordFile.empty();
  if (!opts.webCa.empty() && opts.demo()) {
    *error = "--web-ca goes with --web-config or --server";
    return ParseOutcome::kError;
  }
  if (!opts.reportCa.empty() && opts.reportServer.empty()) {
    *error = "--report-ca goes with --report-server";
    return ParseOutcome::kError;
  }
  if (!opts.reportPasswordFile.empty() && opts.reportServer.empty()) {
    *error = "--report-password-file goes with --report-server";
    return ParseOutcome::kError;
  }
  if (!opts.webConfig.empty() && !haveUser) {
    *error = "--user is required with --web-config";
    return ParseOutcome::kError;
  }
  // Three cases follow. With a server, both user and room must be given. With neither server nor
  // web config, the demo values fill whatever was left out. With a web config alone, a room is
  // refused because no server is named to enter it on.
  if (haveServer) {
    if (!haveUser) {
      *error = "--user is required with --server";
      return ParseOutcome::kError;
    }
    if (!haveRoom) {
      *error = "--room is required with --server";
      return ParseOutcome::kError;
    }
  } else if (opts.webConfig.empty()) {
    // Each default applies by itself, so "--user ana" alone keeps that name and gets the demo
    // room.
    if (!haveUser) opts.user = kDemoUser;
    if (!haveRoom) opts.roomId = kDemoRoomId;
  } else if (haveRoom) {
    *error = "--room goes with --server";
    return ParseOutcome::kError;
  }
  *out = opts;
  return ParseOutcome::kRun;
}

// Expects options that ParseClientArgs accepted. For the account password a file comes first, then
// the terminal, then the value already given, and the environment only when none of these was
// asked for. A source that was asked for and fails ends the call with false; it does not fall back
// to the next one. Passwords read before the failure stay in options.
bool ResolvePasswords(ClientOptions* options, const EnvironmentLookup& environment, const SecretPrompt& prompt,
                      std::string* error) {
  // A variable that is set but empty counts as not set, and an empty lookup function means there
  // are no variables at all.
  auto variable = [&environment](const char* name) -> const char* {
    const char* value = environment ? environment(name) : nullptr;
    return value != nullptr && *value != '\0' ? value : nullptr;
  };
  if (!options->passwordFile.empty()) {
    std::string why;
    if (!ReadSecretFile(options->passwordFile, &options->password, &why)) {
      *error = "password file: " + why;
      return false;
    }
    options->hasPassword = true;
  } else if (options->promptPassword) {
    std::string why;
    // An empty prompt function means nobody can be asked. The error then carries no reason but
    // still names the other ways to give the password.
    if (!prompt || !prompt("Password for " + options->user + ": ", &options->password, &why)) {
      *error = "cannot ask for the password: " + why + " (give it with --password-file or " +
               kPasswordVariable + ")";
      return false;
    }
    options->hasPassword = true;
  } else if (!options->hasPassword) {
    // Reached only when no password option was given. An empty password from the command line has
    // hasPassword set and so is not replaced here.
    if (const char* value = variable(kPasswordVariable)) {
      options->password = value;
      options->hasPassword = true;
    }
  }
  if (!options->roomPasswordFile.empty()) {
    std::string why;
    if (!ReadSecretFile(options->roomPasswordFile, &options->roomPassword, &why)) {
      *error = "room password file: " + why;
      return false;
    }
    options->hasRoomPassword = true;
  } else if (!options->hasRoomPassword) {
    // Leaving the room password unset is no error, as a room may have none.
    if (const char* value = variable(kRoomPasswordVariable)) {
      options->roomPassword = value;
      options->hasRoomPassword = true;
    }
  }
  if (!options->reportPasswordFile.empty()) {
    std::string why;
    if (!ReadSecretFile(options->reportPasswordFile, &options->reportPassword, &why)) {
      *error = "report password file: " + why;
      return false;
    }
  } else if (!options->reportServer.empty()) {
    // There is no option that carries this password on the command line itself, so the file and
    // the variable are its only sources.
    if (const char* value = variable(kReportPasswordVariable)) options->reportPassword = value;
  }
  // Tested after both sources have been tried. Unlike the account password, an empty one is
  // refused here, even when it came from a file.
  if (!options->reportServer.empty() && options->reportPassword.empty()) {
    *error = std::string("the report server needs the report account's password (--report-password-file or ") +
             kReportPasswordVariable + ")";
    return false;
  }
  // Only now is it known whether the environment supplied a password, so ParseClientArgs could not
  // have made this check.
  if (options->web() && !options->hasPassword) {
    *error = std::string("the web sign-in needs the account password (--password, --password-file or ") +
             kPasswordVariable + ")";
    return false;
  }
  return true;
}

// Reads one JSON object into name and value pairs, all turned into text. The file is read, parsed
// and checked in full before features is replaced, so on failure the caller keeps the old list.
bool ReadFeatureFile(const std::string& path, std::vector<std::pair<std::string, std::string>>* features,
                     std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buf[4096];
  // Reading stops once the text has passed the limit, so a huge file is never loaded whole: at
  // most one buffer of 4096 bytes is held beyond kMaxFeatureFileBytes. Going past the limit rather
  // than stopping at it is what lets the size check below tell a full file from an oversized one.
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0 && text.size() <= kMaxFeatureFileBytes) text.append(buf, n);
  const bool readError = std::ferror(f) != 0;
  // Saved before fclose, which may change errno.
  const int readErrno = errno;
  std::fclose(f);
  if (readError) {
    *error = "cannot read " + path + ": " + std::strerror(readErrno);
    return false;
  }
  if (text.size() > kMaxFeatureFileBytes) {
    *error = path + " is larger than " + std::to_string(kMaxFeatureFileBytes) + " bytes";
    return false;
  }
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  if (doc.HasParseError()) {
    *error = path + ": " + rapidjson::GetParseError_En(doc.GetParseError()) + " at byte " +
             std::to_string(doc.GetErrorOffset());
    return false;
  }
  if (!doc.IsObject()) {
    *error = path + ": expected one JSON object of feature names and values";
    return false;
  }
  std::vector<std::pair<std::string, std::string>> out;
  // Pairs keep the order of the file. RapidJSON does not merge equal names, so a name that appears
  // twice gives two pairs.
  for (const auto& m : doc.GetObject()) {
    // Built with the explicit length because a JSON text may contain an escaped zero character. A
    // plain C string would be cut there and the check below could not see it.
    const std::string key(m.name.GetString(), m.name.GetStringLength());
    if (key.empty()) {
      *error = path + ": a feature with an empty name";
      return false;
    }
    const rapidjson::Value& v = m.value;
    std::string value;
    if (v.IsString()) {
      value.assign(v.GetString(), v.GetStringLength());
    } else if (v.IsBool()) {
      // Booleans become the words "true" and "false", the same text that a JSON string with that
      // word would give.
      value = v.GetBool() ? "true" : "false";
    } else if (v.IsInt64()) {
      // Whole numbers are tried before doubles so that large ones keep all their digits. The
      // unsigned branch is left with values above 9223372036854775807.
      value = std::to_string(v.GetInt64());
    } else if (v.IsUint64()) {
      value = std::to_string(v.GetUint64());
    } else if (v.IsDouble()) {
      char number[64];
      // Seventeen significant digits are enough to read back the same double. The text can look
      // longer than what was typed: 0.1 becomes "0.10000000000000001", while 1.0 becomes "1".
      std::snprintf(number, sizeof(number), "%.17g", v.GetDouble());
      value = number;
    } else {
      *error = path + ": feature \"" + key + "\" needs a text, number or true/false value";
      // Null, arrays and nested objects end up here, and one such value refuses the whole file.
      return false;
    }
    // The configuration centre keeps texts as C strings.
    if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
      *error = path + ": feature \"" + key + "\" holds a NUL character";
      return false;
    }
    out.emplace_back(key, value);
  }
  *features = std::move(out);
  return true;
}

// Builds the help text by hand, so a change to the options in IsValueOption or ParseClientArgs has
// to be repeated here. The demo user and room, the variable names and the line limit come from
// their constants and follow them by themselves.
std::string ClientUsage() {
  const std::string demo = "user \"" + std::string(kDemoUser) + "\", room " + std::to_string(kDemoRoomId);
  return "Usage: korvana [--server LINK --user NAME --room ID]\n"
         "               [--password [PASSWORD] | --password-file FILE]\n"
         "               [--room-password PASSWORD | --room-password-file FILE]\n"
         "               [--microphone NAME] [--speaker NAME] [--features FILE]\n"
         "               [--web-config FILE] [--web-ca FILE]\n"
         "               [--report-server HOST[:PORT] [--report-password-file FILE] [--report-ca FILE]]\n"
         "               [--help]\n"
         "       korvana log [FILE or FOLDER]\n"
         "Example: korvana --server 192.0.2.10:1089 --user ana --password-file ~/.ana-pw --room 800\n"
         "\n"
         "Signs in with a password (the account chain: entrance, server addresses, account,\n"
         "features, platform login, update check, room list) or joins the room by number without\n"
         "one, enters the room, prints room events one per line and sends each line typed on\n"
         "standard input as a chat message. End of input, Ctrl-C or \"/quit\" leaves the room.\n"
         "Without --server (and without --web-config) a demo meeting runs in-process\n"
         "(" + demo + "), with demo services of its own for every step of the way in.\n"
         "\n"
         "  --server LINK          the conference server: host:port, or an address link such as\n"
         "                         \"TCP:host:port;\" (several entries, TCP or UDP, each ended by \";\")\n"
         "  --user NAME            account name, or nick name when no password is given\n"
         "  --password [PASSWORD]  account password; without a value it is asked for on the terminal\n"
         "                         (not shown while typed). Without any password the login is anonymous.\n"
         "  --password-file FILE   read the account password from the first line of FILE\n"
         "  --room ID              the room to enter (a number)\n"
         "  --room-password PASS   the room's password, when it has one\n"
         "  --room-password-file FILE  read the room's password from the first line of FILE\n"
         "  --microphone NAME      the microphone to use, by the name the sound server gives it (its\n"
         "                         description); without it, or when none has that name, the first one\n"
         "  --speaker NAME         the speaker to use, the same way\n"
         "  --features FILE        feature switches as a configuration centre hands them out: one JSON\n"
         "                         object of names and values, e.g. {\"nerova.trans.audioheader.v1\": true}\n"
         "  --web-config FILE      a meetingMgrCfg.xml naming the meeting-management web service: sign in\n"
         "                         there with --user and the password, print the account and its rooms;\n"
         "                         then enter the room of --server, or end when no --server is given\n"
         "  --web-ca FILE          PEM file of CA certificates trusted for the web service besides the\n"
         "                         system's (certificates and host names are always checked); with\n"
         "                         --server alone, for the configuration centre and web service the\n"
         "                         server names (the demo's: demo-ca.pem in its documents folder)\n"
         "  --report-server HOST[:PORT]  the report server \"/report TEXT\" uploads the diagnostic\n"
         "                         package to (FTP, TLS when the server offers it); without it the\n"
         "                         package stays in the documents folder\n"
         "  --report-password-file FILE  read the report account's password from the first line of FILE\n"
         "                         (else " + std::string(kReportPasswordVariable) + "; required with --report-server)\n"
         "  --report-ca FILE       PEM file of CA certificates trusted for the report server's TLS besides\n"
         "                         the system's (certificates and host names are always checked)\n"
         "  --help                 this text\n"
         "\n"
         "In the room, typed lines starting with \"/\" are commands, never chat:\n" +
         RoomCommandList() +
         "A chat line must be UTF-8 text (other lines are refused, not sent); a line longer than\n" +
         std::to_string(ConsoleInput::kMaxLineBytes) + " bytes is cut at its last whole character.\n"
         "\n"
         "Output: one line per event, for example \"sign-in: STEP: ok\" or \"join: STEP: ok\" on the\n"
         "way in, \"update: none\", \"enter: NAME\", \"presenter: NAME\", \"audio: NAME on\", \"video: NAME on\n"
         "(camera 0)\", \"chat NAME: TEXT\", \"chat NAME (to you): TEXT\", \"vote: NAME asks ...\" (with one\n"
         "\"vote N: ...\" line per question, then \"vote results: ...\" with the counts), \"file added: NAME (N bytes) from USER\", \"whiteboard: ...\",\n"
         "\"screen share: NAME is sharing\", \"network tip: TEXT\" (when what the network-use\n"
         "setting allows on the connection of the moment changes); the platform login shows who joined the meeting's group,\n"
         "who left the meeting's group, and status such as \"platform: NAME is online (in a meeting)\".\n"
         "Errors go to standard error, each on one line starting with \"korvana: \".\n"
         "\n"
         "Passwords on the command line can be read by every local user; prefer a file, the terminal\n"
         "prompt or the environment variables " + std::string(kPasswordVariable) + " and " + kRoomPasswordVariable +
         "\n(used when the matching option is not given). A room that asks for a password it was not given\n"
         "(or refuses the one given) has it asked for on the terminal, when there is one.\n"
         "\n"
         "\"korvana log\" prints the log files of the documents folder's \"log\" folder as plain text,\n"
         "newest first; given a file or folder, that one.\n"
         "\n"
         "Exit code: 0 after a clean leave (or a web sign-in without --server), 1 on an error, 2 on a bad\n"
         "command line, a password or feature file that cannot be read, or a web config file that cannot\n"
         "be used.\n";
}

// The layout is read by RoomCommandNames as well as by people. A command line starts with two
// spaces and a slash, and at least two spaces part the command from its description. Continuation
// lines are indented further, and every line, the last one included, ends with a newline.
std::string RoomCommandList() {
  return "  /files                 list the room's files, numbered\n"
         "  /get N                 download file N into the documents folder's downloads/ folder\n"
         "                         (printing its size and SHA-256 checksum)\n"
         "  /put PATH              upload a local file into the room's file list\n"
         "  /report TEXT           send a problem report: TEXT with the recent logs, zipped, to the\n"
         "                         report server (--report-server), else kept in the documents folder\n"
         "  /to NAME TEXT          chat privately with the participant NAME (as the room names them)\n"
         "  /vote 1=A 2=BD         answer the vote asked last: per question its number and the letters\n"
         "                         of the options ticked (one for a single-choice question)\n"
         "  /users                 list the participants in the participant list's order (you, the\n"
         "                         presenter, chairs, attenders, listeners) with their roles\n"
         "  /present               ask to present (the chair makes you the presenter)\n"
         "  /draw X,Y X,Y ...      draw a pencil stroke through those points of the board's page\n"
         "  /erase ID              erase the board's object ID (as the whiteboard lines number it)\n"
         "  /help                  this list\n"
         "  /quit                  leave the room (as end of input does)\n";
}

// Cuts the commands with their arguments out of RoomCommandList, giving "/files, /get N, /put
// PATH" and so on, so a command added to that list shows up here without further work.
std::string RoomCommandNames() {
  const std::string list = RoomCommandList();
  std::string names;
  for (size_t at = 0; at < list.size();) {
    // Relies on the newline at the end of each line. If the last one lacked it, end would be npos,
    // end + 1 would wrap to 0 and the loop would start over without end.
    const size_t end = list.find('\n', at);
    const std::string line = list.substr(at, end - at);
    at = end + 1;
    // rfind with position 0 matches only at the start of the line. Continuation lines have a space
    // where the slash would be and are skipped.
    if (line.rfind("  /", 0) != 0) continue;
    // The command runs from the slash to the first double space, so single spaces inside it stay:
    // "  /to NAME TEXT          chat" gives "/to NAME TEXT".
    names += (names.empty() ? "" : ", ") + line.substr(2, line.find("  ", 2) - 2);
  }
  return names;
}

}  // namespace host
