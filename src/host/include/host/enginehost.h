#pragma once
// The engine host of the main program: starts the component framework with
// one call, reports what the start-up did, and releases it again.
#include <memory>
#include <string>
#include <vector>

struct IComponentFactory;
class IGetClientPropertyAdaptor;

namespace host {

class EngineHost {
 public:
  EngineHost();
  ~EngineHost();
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;

  // Starts the framework with logRoot (a folder ending with "/", normally the
  // documents folder) as the folder that receives "log/"; logger levels come
  // from the documents folder's "LogConfig.xml". False when the start failed;
  // Steps() tells how far it came.
  bool Start(const std::string& logRoot);
  // Releases the framework. Safe to call twice.
  void Stop();

  // One line per start-up step done, in order ("log centre ...", ...).
  const std::vector<std::string>& Steps() const { return steps_; }
  // The folder that receives the module logs (logRoot + "log/").
  std::string LogFolder() const;
  // The framework's factory, which answers every service by interface id;
  // null while not started.
  IComponentFactory* Factory();

 private:
  std::unique_ptr<IGetClientPropertyAdaptor> deviceProperties_;
  IComponentFactory* factory_ = nullptr;
  std::string logRoot_;
  std::vector<std::string> steps_;
  bool started_ = false;
};

}  // namespace host
