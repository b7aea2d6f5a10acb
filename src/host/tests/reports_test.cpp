// The program's diagnostic reports: the upload step's time limit comes from
// the user's settings, so a report server that never answers ends the report
// as failed within that limit rather than the built-in two minutes.
#include "host/reports.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "testing/temphome.h"

namespace {

// A loopback listener that takes connections and never says a word: an FTP
// server that does not greet.
class ReportsSilentServer {
 public:
  ReportsSilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~ReportsSilentServer() {
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST(ReportUploadSettings, TheStepLimitComesFromTheUserSettings) {
  testing_support::TempHome home;
  ReportsSilentServer server;
  ASSERT_NE(server.port(), 0);
  // Far below the built-in 120 s, which would outlast the wait below.
  ASSERT_TRUE(platform::UserDefaults::Standard().SetInteger(host::kReportStepLimitKey, 1500));
  host::Reports::Settings settings;
  settings.reportServer = "127.0.0.1:" + std::to_string(server.port());
  settings.reportPassword = "report-secret";
  std::vector<std::string> lines;
  std::vector<std::string> errors;
  host::Reports reports(
      settings, [&](const std::string& l) { lines.push_back(l); }, [&](const std::string& l) { errors.push_back(l); });
  ASSERT_TRUE(reports.Command("/report the server never answers"));
  const auto failed = [&] {
    for (const std::string& e : errors) {
      if (e.find("failed; the package stays in") != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil(failed, 60000)) << (errors.empty() ? "" : errors.back());
  reports.Stop();
  EXPECT_TRUE(platform::UserDefaults::Standard().Remove(host::kReportStepLimitKey));
}

}  // namespace
