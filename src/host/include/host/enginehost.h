#pragma once
// The engine host of the main program: starts the framework services that
// exist so far, in the framework's start order, and releases them again.
#include <memory>
#include <string>
#include <vector>

struct IComponentFactory;

namespace host {

class FrameworkHostStandIn;

class EngineHost {
 public:
  EngineHost();
  ~EngineHost();
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;

  // Starts the services with the documents folder (ending with "/") as log
  // folder and home of "LogConfig.xml". False when a step failed; Steps()
  // tells how far it came.
  bool Start(const std::string& documents);
  // Releases everything Start made, in reverse order. Safe to call twice.
  void Stop();

  // One line per step done, in order ("log centre", ...).
  const std::vector<std::string>& Steps() const { return steps_; }
  // The folder that receives the module logs (documents + "log/").
  std::string LogFolder() const;
  // The services, by interface id; null before Start.
  IComponentFactory* Factory();

 private:
  std::unique_ptr<FrameworkHostStandIn> framework_;
  std::string documents_;
  std::vector<std::string> steps_;
  bool started_ = false;
};

}  // namespace host
