#pragma once
// The private servers the user entered, for the private-server screen's
// history: newest first, each address once (compared exactly, letter case
// too), at most three. The whole list is written to the user default
// "PrivateServerLoginInfos" after every save and delete, as a list of
// stored servers (privateserver.h); stored entries that do not decode are
// left out when the list is read. The front service reads the list through
// the services' interface; the shell's first launch saves the default
// private server through it. Safe from any thread.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "screens/signin/privateserver.h"
#include "services/privateservers.h"

namespace platform {
class UserDefaults;
}

namespace signin {

class PrivateServerStore : public services::PrivateServerLoginInfos {
 public:
  // The process's store over the standard user defaults, made (and the
  // list read) on first use.
  static std::shared_ptr<PrivateServerStore> sharedInstance();
  // A store over the given defaults (not owned; they outlive it); reads
  // the list now.
  explicit PrivateServerStore(platform::UserDefaults& defaults);

  // The list, newest first.
  std::vector<PrivateServer> privateServerInfos() override;
  // A known address moves to the front with the given port (nothing else
  // goes); a new one goes in front, the oldest dropped beyond three. Writes
  // the list.
  void savePrivateServerWithAddress(const std::string& address, const std::string& port) override;
  // Removes the entry and writes the list; an index that is no entry
  // changes nothing.
  void deletePrivateServerAtIndex(int index);
  bool isContainerObjWithAddress(const std::string& address);
  // The first entry with that address, taken out of the list in memory
  // (not written); none when no entry has it.
  std::optional<PrivateServer> objectAtAddress(const std::string& address);
  // Puts a server in front of the list in memory (not written, no limit).
  void addNewPrivateServerInfoWithAddress(const std::string& address, const std::string& port);

 private:
  std::optional<PrivateServer> TakeLocked(const std::string& address);
  void WriteLocked();

  platform::UserDefaults& defaults_;
  std::mutex mu_;
  std::vector<PrivateServer> servers_;
};

}  // namespace signin
