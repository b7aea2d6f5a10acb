#pragma once
// pure-ftpd (the Debian package) as a test's FTP server on 127.0.0.1, set up
// the way its manual tells a new user: a PureDB account made with pure-pw in
// a temporary folder (its home is the FTP root the test reads files from),
// the server started in the foreground on a free port with a passive port
// range of its own, and stopped with its connection children by pid.
// pure-ftpd refuses to serve when not started as root (it answers 421).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/proxyservers.h"

namespace testing_support {

struct PureFtpdOptions {
  std::string user = "errorreport";
  std::string password = "qwertyuiopa";
  // 0: plain FTP only; 1: TLS offered (AUTH TLS), plain accepted; 2: TLS
  // required (a plain login is refused). With TLS the server certificate is
  // signed by a CA made for the test (caFile()).
  int tls = 0;
  // Upload rate limit of the account in KB/s (0: none), to keep a transfer
  // under way while a test acts on it.
  int uploadKBps = 0;
};

class PureFtpd : public ProxyServerProcess {
 public:
  explicit PureFtpd(PureFtpdOptions options = {});
  ~PureFtpd() override;

  // Starts the server and waits (bounded) for its "220" greeting.
  ::testing::AssertionResult StartAndGreet();

  // The account's home folder, the "/" the FTP client sees.
  const std::string& root() const { return root_; }
  // "127.0.0.1:<port>", the host part of an FTP address.
  std::string HostPort() const;
  // The CA that signed the server certificate (empty without TLS).
  const std::string& caFile() const { return caFile_; }
  const PureFtpdOptions& options() const { return options_; }

 protected:
  bool Prepare(std::vector<std::string>* argv, std::string* error) override;
  std::vector<std::string> LogFiles() const override { return {}; }

 private:
  PureFtpdOptions options_;
  std::string root_;
  std::string caFile_;
};

}  // namespace testing_support
