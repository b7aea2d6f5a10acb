/*
 * Sets up the module's process-wide services on the first create and takes them down when the
 * framework that supplied them is released. One mutex guards both paths, and the remembered
 * factory pairs a release with its setup.
 */
#include "wvncmp/vncmodule.h"

#include <mutex>

#include "framework/modulelog.h"
#include "rfb/decoder.h"
#include "vnclog/wvnclog.h"
#include "wvideo/wvideo.h"
// The RFB classes' log macro takes a level; the module's own does not.
#undef VNCMP_LOG
#include "wvncmp/vncmplog.h"

#ifndef KORVANA_VERSION_TEXT
#define KORVANA_VERSION_TEXT "0"
#endif

namespace vncview {

namespace {
std::mutex g_moduleMutex;
bool g_moduleSetUp = false;
IComponentFactory* g_moduleFactory = nullptr;
uint64_t g_loggerId = 0;
}  // namespace

void ModuleFirstCreate(IComponentFactory* factory) {
  std::lock_guard<std::mutex> guard(g_moduleMutex);
  // Later calls do nothing, even with a different factory, until a matching release clears the
  // flag.
  if (g_moduleSetUp) return;
  g_moduleSetUp = true;
  g_moduleFactory = factory;
  Korvana::ILogMgr* mgr = nullptr;
  uint64_t id = 0;
  // Without a factory, or if registration fails, setup still continues and the logger id stays 0,
  // which release reads as nothing to unregister.
  if (factory && SUCCEEDED(RegisterModuleLogger(factory, "vncmp", 1, &mgr, &id))) {
    g_loggerId = id;
    vncmp::g_vncmpLog = ModuleLogHandle(mgr, id);
  }
  WVideo_Initialize(nullptr, nullptr, factory);
  vnclog::InitRfbLogging();
  rfb::registerDecoders();
  VNCMP_LOG("Create WncMP Component,Version = %s.\n", KORVANA_VERSION_TEXT);
}

void ModuleFrameworkReleased(IComponentFactory* factory) {
  std::lock_guard<std::mutex> guard(g_moduleMutex);
  // A release from a factory other than the one that did the setup is ignored.
  if (!g_moduleSetUp || g_moduleFactory != factory) return;
  // The log handle is cleared before its logger is unregistered, so it never refers to a removed
  // id.
  vncmp::g_vncmpLog = ModuleLogHandle();
  if (g_loggerId) UnregisterModuleLogger(g_loggerId);
  g_loggerId = 0;
  // The video module's hold on the framework's services goes with it.
  WVideo_Release();
  g_moduleSetUp = false;
  g_moduleFactory = nullptr;
}

}  // namespace vncview
