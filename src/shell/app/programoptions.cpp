/*
 * Turns the window program's command line into checked options and those into one login link.
 * ParseProgramOptions checks the arguments and then their combinations, ResolveProgramPassword
 * fills in passwords from a file or the environment, and LoginUrlFromOptions builds the link. They
 * run in that order, because the link takes its account or nickname form from hasPassword, which
 * the second step may set. Failures come back as false or kError with a text in *error. The rest
 * prepares arguments for the text client, holds the help text and limits the window to the screen.
 */
#include "shell/app/programoptions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "shell/app/urllogin.h"

namespace shell {

namespace {

// Nineteen digits at most keep the number below 2^64: the largest, 9999999999999999999, is under
// 18446744073709551615. Empty text is refused, so "host:" fails for its missing port.
bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// One server entry: "TCP:host:port", "UDP:host:port", "host:port" or "host";
// "[v6]:port" keeps the brackets off the host.
bool ParseServerEntry(std::string entry, std::pair<std::string, std::string>* out) {
  // "TCP:srv:2000" becomes "srv:2000" and then host "srv", port "2000". The prefix is dropped
  // before the colons are counted and is not passed on, so TCP and UDP entries give the same
  // result.
  if (entry.rfind("TCP:", 0) == 0 || entry.rfind("UDP:", 0) == 0) entry = entry.substr(4);
  std::string host = entry;
  std::string port = kDefaultServerPort;
  if (!entry.empty() && entry[0] == '[') {
    size_t close = entry.find(']');
    if (close == std::string::npos) return false;
    // "[a::b]:2000" has close at 5, so substr(1, 4) gives "a::b" and rest is ":2000".
    host = entry.substr(1, close - 1);
    std::string rest = entry.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
    }
  } else {
    size_t colon = entry.find(':');
    if (colon != std::string::npos) {
      if (entry.find(':', colon + 1) != std::string::npos) return false;
      host = entry.substr(0, colon);
      port = entry.substr(colon + 1);
    }
  }
  // The digit and length tests come first so that std::stoul gets a short number and cannot throw;
  // "0" and "65536" are then refused by value.
  if (host.empty() || !AllDigits(port) || port.size() > 5 || std::stoul(port) == 0 || std::stoul(port) > 65535)
    return false;
  // LoginUrlFromOptions joins hosts with ',' and wraps them in brackets, so these characters would
  // blur where a host ends.
  for (char c : host)
    if (c == ',' || c == ')' || c == '(' || c == ' ' || c == '/') return false;
  *out = {host, port};
  return true;
}

// Splits on ',' or ';' and writes *out only when every entry is good. Empty entries are skipped:
// "TCP:a:1;" gives one server and "a,,b" two, while text with nothing but separators fails.
bool ParseServers(const std::string& text, std::vector<std::pair<std::string, std::string>>* out) {
  std::vector<std::pair<std::string, std::string>> servers;
  std::string entry;
  auto flush = [&]() {
    if (entry.empty()) return true;
    std::pair<std::string, std::string> server;
    if (!ParseServerEntry(entry, &server)) return false;
    servers.push_back(server);
    entry.clear();
    return true;
  };
  for (char c : text) {
    if (c == ',' || c == ';') {
      if (!flush()) return false;
    } else {
      entry += c;
    }
  }
  if (!flush() || servers.empty()) return false;
  *out = std::move(servers);
  return true;
}

// "host" or "host:port": a host name or IPv4 address, a port 1 to 65535.
bool ValidReportServer(const std::string& text) {
  const size_t colon = text.find(':');
  const std::string host = text.substr(0, colon);
  if (host.empty()) return false;
  for (char c : host) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
  }
  if (colon == std::string::npos) return true;
  const std::string port = text.substr(colon + 1);
  return AllDigits(port) && port.size() <= 5 && std::stoul(port) > 0 && std::stoul(port) <= 65535;
}

// The first line of a file, without its line end.
bool ReadFirstLine(const std::string& path, std::string* line) {
  // Binary mode leaves a carriage return in place on every platform, so it is cut by hand below.
  // An empty file succeeds with an empty line; a caller that needs some text has to test for it.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::getline(in, *line);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// "480x800" gives 480 and 800. Splitting at the first 'x' leaves "800x2" as the height of
// "480x800x2", which is refused as not all digits. *width and *height change only on success.
bool ParseWindowSize(const std::string& text, int* width, int* height) {
  size_t x = text.find('x');
  if (x == std::string::npos) return false;
  std::string w = text.substr(0, x), h = text.substr(x + 1);
  if (!AllDigits(w) || !AllDigits(h) || w.size() > 5 || h.size() > 5) return false;
  int wv = std::stoi(w), hv = std::stoi(h);
  if (wv < 100 || hv < 100 || wv > 16384 || hv > 16384) return false;
  *width = wv;
  *height = hv;
  return true;
}

}  // namespace

// Collects into a local object and moves it to *out only for kRun, so the other results leave *out
// as it was. Single arguments are checked in the loop; rules between options wait until after it,
// so the options may come in any order.
ProgramParse ParseProgramOptions(const std::vector<std::string>& args, ProgramOptions* out, std::string* error) {
  ProgramOptions opts;
  if (!args.empty() && args[0] == "--text") return ProgramParse::kText;
  // The log reader is the text client's, with its own arguments.
  if (!args.empty() && args[0] == "log") return ProgramParse::kLog;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Found where an option may stand, help wins over mistakes further on, but not over an earlier
    // one.
    if (a == "--help" || a == "-h") return ProgramParse::kHelp;
    // Advances i past the value it takes. A missing or empty value is an error, but one starting
    // with a dash is accepted: "--user --room" makes "--room" the user name.
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        *error = a + " needs a value";
        return false;
      }
      *v = args[++i];
      return true;
    };
    if (a == "--server") {
      std::string v;
      if (!value(&v)) return ProgramParse::kError;
      if (!ParseServers(v, &opts.servers)) {
        *error = "--server needs host[:port] (or TCP:host:port;), several separated by ',': " + v;
        return ProgramParse::kError;
      }
    } else if (a == "--user") {
      if (!value(&opts.user)) return ProgramParse::kError;
    } else if (a == "--password") {
      // The value is optional: a bare --password takes it from elsewhere.
      if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
        // Text starting with "--" is left for the next round as an option; a single dash or an
        // empty text still counts as the password.
        opts.password = args[++i];
        opts.hasPassword = true;
      } else {
        opts.promptPassword = true;
      }
    } else if (a == "--password-file") {
      if (!value(&opts.passwordFile)) return ProgramParse::kError;
    } else if (a == "--room") {
      if (!value(&opts.room)) return ProgramParse::kError;
      if (!AllDigits(opts.room)) {
        *error = "--room needs a room number: " + opts.room;
        return ProgramParse::kError;
      }
    } else if (a == "--web-ca") {
      if (!value(&opts.webCa)) return ProgramParse::kError;
    } else if (a == "--window") {
      std::string v;
      if (!value(&v)) return ProgramParse::kError;
      if (!ParseWindowSize(v, &opts.windowWidth, &opts.windowHeight)) {
        *error = "--window needs WIDTHxHEIGHT, each 100 to 16384: " + v;
        return ProgramParse::kError;
      }
    } else if (a == "--report-server") {
      if (!value(&opts.reportServer)) return ProgramParse::kError;
      if (!ValidReportServer(opts.reportServer)) {
        *error = "bad report server \"" + opts.reportServer + "\" (expected host or host:port)";
        return ProgramParse::kError;
      }
    } else if (a == "--report-password-file") {
      if (!value(&opts.reportPasswordFile)) return ProgramParse::kError;
    } else if (a == "--text") {
      *error = "--text comes first: korvana --text [text client options]";
      return ProgramParse::kError;
    } else if (a.rfind("-", 0) == 0) {
      *error = "unknown option " + a;
      return ProgramParse::kError;
    } else if (opts.url.empty() && a.find("://") != std::string::npos) {
      opts.url = a;
    } else {
      *error = "unexpected argument " + a + " (a URL is scheme://items)";
      return ProgramParse::kError;
    }
  }
  // The link already carries these items, and LoginUrlFromOptions would return it without looking
  // at them. The window, certificate and report options may still go with it.
  if (!opts.url.empty() && (!opts.servers.empty() || !opts.user.empty() || !opts.room.empty() ||
                            opts.hasPassword || opts.promptPassword || !opts.passwordFile.empty())) {
    *error = "a URL goes alone: its items say the server, user and room";
    return ProgramParse::kError;
  }
  if (!opts.reportPasswordFile.empty() && opts.reportServer.empty()) {
    *error = "--report-password-file goes with --report-server";
    return ProgramParse::kError;
  }
  if (!opts.webCa.empty() && opts.demo()) {
    *error = "--web-ca goes with --server or a URL";
    return ProgramParse::kError;
  }
  if (!opts.servers.empty()) {
    if (opts.user.empty()) {
      *error = "--user is required with --server";
      return ProgramParse::kError;
    }
    // With a password the room may be left out; without one the link is a join by number and needs
    // the number.
    if (opts.room.empty() && !(opts.hasPassword || opts.promptPassword || !opts.passwordFile.empty())) {
      *error = "--room is required with --server when joining without a password";
      return ProgramParse::kError;
    }
  } else if (!opts.user.empty() || !opts.room.empty() || opts.hasPassword || opts.promptPassword ||
             !opts.passwordFile.empty()) {
    *error = "--user, --password and --room go with --server";
    return ProgramParse::kError;
  }
  *out = std::move(opts);
  return ProgramParse::kRun;
}

namespace {

// A named file beats the environment, and there is no fallback: an empty first line ends in the
// error below even when the variable is set. Without a report server nothing is looked up.
bool ResolveReportPassword(ProgramOptions* options, const ProgramEnvironment& environment, std::string* error) {
  if (options->reportServer.empty()) return true;
  if (!options->reportPasswordFile.empty()) {
    if (!ReadFirstLine(options->reportPasswordFile, &options->reportPassword)) {
      *error = "cannot read the report password file " + options->reportPasswordFile;
      return false;
    }
  } else if (const char* env = environment ? environment(kProgramReportPasswordVariable) : nullptr) {
    options->reportPassword = env;
  }
  if (options->reportPassword.empty()) {
    *error = std::string("the report server needs the report account's password (--report-password-file or ") +
             kProgramReportPasswordVariable + ")";
    return false;
  }
  return true;
}

}  // namespace

// Sources for the sign-in password, in order: the command line, the password file, the
// environment. The report password is settled first, so its failure fails the call even if the
// sign-in password is already known.
bool ResolveProgramPassword(ProgramOptions* options, const ProgramEnvironment& environment, std::string* error) {
  if (!ResolveReportPassword(options, environment, error)) return false;
  if (options->hasPassword) return true;
  if (!options->passwordFile.empty()) {
    std::ifstream in(options->passwordFile, std::ios::binary);
    if (!in) {
      *error = "cannot read the password file " + options->passwordFile;
      return false;
    }
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    options->password = line;
    options->hasPassword = true;
    return true;
  }
  const char* env = environment ? environment(kProgramPasswordVariable) : nullptr;
  if (env && env[0]) {
    // Only for an account sign-in: a join by number carries no password.
    if (options->promptPassword || !options->servers.empty()) {
      options->password = env;
      options->hasPassword = true;
    }
    return true;
  }
  // A bare --password asks for an account sign-in, so finding no password is an error instead of a
  // quiet join by number.
  if (options->promptPassword) {
    *error = std::string("--password needs a value, --password-file or ") + kProgramPasswordVariable;
    return false;
  }
  return true;
}

// Percent-encodes each byte outside letters, digits and -._~, so "a,b" becomes "a%2Cb". This keeps
// brackets and separators in a value from being read as part of the link's own key(value) form.
std::string EncodeLoginItemValue(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Servers a:1 and b:2, user u, room 5 and no password give
// svrAddress(a%2Cb)svrPort(1%2C2)roomID(5)nickName(u)userType(2)auto(1) after the scheme. A URL
// from the command line is returned unchanged. *url is written only on success.
bool LoginUrlFromOptions(const ProgramOptions& options, std::string* url, std::string* error) {
  std::string items;
  bool bad = false;
  auto item = [&](const char* key, const std::string& value) {
    if (value.find(')') != std::string::npos) {
      *error = std::string("the ") + key + " cannot hold \")\"";
      bad = true;
    }
    items += key;
    items += '(';
    items += EncodeLoginItemValue(value);
    items += ')';
  };
  if (!options.url.empty()) {
    *url = options.url;
    return true;
  }
  if (options.servers.empty()) {
    *error = "no server to sign in to";
    return false;
  }
  // Both lists grow together, so the nth port belongs to the nth host. A non-empty hosts tells
  // that a comma is due, which works because ParseServerEntry refuses empty hosts.
  std::string hosts, ports;
  for (const auto& [host, port] : options.servers) {
    if (!hosts.empty()) {
      hosts += ',';
      ports += ',';
    }
    hosts += host;
    ports += port;
  }
  item("svrAddress", hosts);
  item("svrPort", ports);
  if (!options.room.empty()) item("roomID", options.room);
  if (options.hasPassword) {
    item("userName", options.user);
    item("userPwd", options.password);
    item("userType", "1");
  } else {
    item("nickName", options.user);
    item("userType", "2");
  }
  item("auto", "1");
  if (bad) return false;
  // The server the options name is a deployment of its own, entered by
  // hand: its link is a private server's.
  *url = std::string(app::kPrivateServerScheme) + "://" + items;
  return true;
}

// Drops --window together with its value: "--window 480x800 --user u" becomes "--user u". A
// --window at the very end just ends the loop.
std::vector<std::string> TextClientArguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--window") {
      ++i;
      continue;
    }
    out.push_back(args[i]);
  }
  return out;
}

std::string ProgramUsage() {
  return "usage: korvana [URL] [--server ADDR --user NAME [--password [PW] | --password-file FILE] --room N]\n"
         "               [--web-ca FILE] [--window WxH]\n"
         "               [--report-server HOST[:PORT] [--report-password-file FILE]]\n"
         "       korvana --text [text client options]   (korvana-cli; korvana --text --help)\n"
         "       korvana log [FILE or FOLDER]   the log files as plain text, newest first\n"
         "\n"
         "Opens the meeting window. Without a URL or --server it runs the demo meeting,\n"
         "signs its account in and enters its room from the account's list.\n"
         "\n"
         "  URL                 a login link, korvana://key(value)key(value)... or\n"
         "                      launcher.tovex://...; handed to the running window if\n"
         "                      there is one\n"
         "  --server ADDR       host[:port] (port 1089 when left out), several separated\n"
         "                      by ','; the text client's TCP:host:port; also works\n"
         "  --user NAME         with a password the account to sign in with, else the\n"
         "                      name shown in the room joined by number\n"
         "  --password [PW]     sign in with an account; without a value the password\n"
         "                      comes from $KORVANA_PASSWORD\n"
         "  --password-file F   the password is the file's first line\n"
         "  --room N            the room to enter\n"
         "  --web-ca FILE       PEM file of CA certificates trusted besides the system's for\n"
         "                      the configuration centre and web service the server names\n"
         "                      (the demo's: demo-ca.pem in its documents folder)\n"
         "  --window WxH        the window's size in logical pixels (default 480x800),\n"
         "                      at most what the screen leaves beside its panels\n"
         "  --report-server HOST[:PORT]  the FTP server problem reports (settings, feedback)\n"
         "                      and crash packages are sent to; without it both fail to send\n"
         "  --report-password-file F  the report account's password is the file's first\n"
         "                      line (else $KORVANA_REPORT_PASSWORD; required with --report-server)\n"
         "  --text              run the text client korvana-cli with the arguments after it\n"
         "\n"
         "Without a display the text client runs with the same arguments.\n";
}

// Shrinks the wanted client size to what the screen leaves after the frame, never enlarging it.
// 480x800 in an area of 1366x768 with a frame of 2x30 has room for 1364x738, so the result is
// 480x738. An area of zero or less counts as unknown and leaves the size as asked.
WindowClientSize FitWindowToScreen(int width, int height, int availableWidth, int availableHeight, int frameWidth,
                                   int frameHeight) {
  if (availableWidth <= 0 || availableHeight <= 0) return {width, height};
  // A frame larger than the area still leaves a window of one pixel.
  const int roomWidth = std::max(1, availableWidth - std::max(0, frameWidth));
  const int roomHeight = std::max(1, availableHeight - std::max(0, frameHeight));
  return {std::min(width, roomWidth), std::min(height, roomHeight)};
}

}  // namespace shell
