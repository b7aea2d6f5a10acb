/*
 * Gathers five framework interfaces from a component factory, builds the message writer and server
 * selector on top of them, and recycles session events through a pool. Init acquires the
 * interfaces first because both helpers are given pointers to them; Release takes things down the
 * other way round, helpers before interfaces. Events holding a network event should be freed
 * before Release, since handing that back needs the network pointer.
 */
#include "sessionmanager/sessionevent.h"

#include <cstring>

#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "framework/memoryallocator.h"
#include "framework/timermanager.h"
#include "sessionmanager/dnsresolver.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/serverselector.h"
#include "sessionmanager/sessionmanager.h"
#include "wnetwork/wnetwork.h"

namespace WNET_NETWORK {
// The session layer's logger ("QvNet"), registered by the session manager.
ModuleLogHandle g_sessionLog;
}  // namespace WNET_NETWORK

CGlobalConfig::CGlobalConfig() = default;

CGlobalConfig::~CGlobalConfig() { Release(); }

namespace {
template <typename T>
HRESULT QueryService(IComponentFactory* factory, REFIID iid, T** out) {
  void* p = nullptr;
  const HRESULT hr = factory->QueryInterface(iid, &p);
  if (FAILED(hr)) return hr;
  // Success with a null pointer is turned into an error, so callers need only test the HRESULT.
  // The output is written on success alone.
  if (p == nullptr) return E_NOINTERFACE;
  *out = static_cast<T*>(p);
  return S_OK;
}
}  // namespace

// A failed query returns at once and keeps what was already obtained. If the timer allocator is
// missing, for example, network and memoryAllocator stay held until Release or the destructor.
HRESULT CGlobalConfig::Init(IComponentFactory* factory, bool runserverFlag) {
  if (factory == nullptr) return E_POINTER;
  HRESULT hr = QueryService(factory, IID_IWNetwork, &network);
  if (FAILED(hr)) return hr;
  hr = QueryService(factory, IID_IMemoryAllocator, &memoryAllocator);
  if (FAILED(hr)) return hr;
  hr = QueryService(factory, IID_ITimerAllocator, &timerAllocator);
  if (FAILED(hr)) return hr;
  hr = QueryService(factory, IID_IConfigCenter, &configCenter);
  if (FAILED(hr)) return hr;
  hr = QueryService(factory, IID_IKvTimerManager, &timerManager);
  if (FAILED(hr)) return hr;

  msgWriter = new WNET_NETWORK::CMsgWriter();
  msgWriter->Init(network, memoryAllocator);
  serverSelector = new WNET_NETWORK::CServerSelector();
  serverSelector->Init(network, msgWriter, configCenter);
  runserver = runserverFlag;
  // Started last, once its dependencies and the runserver flag are in place.
  serverSelector->Start();
  return S_OK;
}

void CGlobalConfig::Release() {
  // The selector goes first because it was given the writer and the network. Clearing each pointer
  // makes a second Release harmless, as when the destructor follows an explicit call.
  if (serverSelector != nullptr) {
    serverSelector->StopAndClear();
    delete serverSelector;
    serverSelector = nullptr;
  }
  if (msgWriter != nullptr) {
    msgWriter->Clear();
    delete msgWriter;
    msgWriter = nullptr;
  }
  eventPool.FreeAll();
  msgPool.FreeAll();
  if (timerManager != nullptr) timerManager->Release();
  if (configCenter != nullptr) configCenter->Release();
  if (timerAllocator != nullptr) timerAllocator->Release();
  if (memoryAllocator != nullptr) memoryAllocator->Release();
  if (network != nullptr) network->Release();
  timerManager = nullptr;
  configCenter = nullptr;
  timerAllocator = nullptr;
  memoryAllocator = nullptr;
  network = nullptr;
  runserver = false;
}

SESSION_EVENT2* CGlobalConfig::AllocSessionEvent() {
  SESSION_EVENT2* event = eventPool.Alloc();
  // Pool memory may be reused, and FreeSessionEvent treats any non-null buffer or netEvent as
  // something to release, so stale pointers must be wiped.
  if (event != nullptr) std::memset(static_cast<void*>(event), 0, sizeof(*event));
  return event;
}

void CGlobalConfig::FreeSessionEvent(SESSION_EVENT2* event) {
  if (event == nullptr) return;
  if (event->buffer != nullptr) {
    event->buffer->Release();
    event->buffer = nullptr;
  }
  if (event->netEvent != nullptr) {
    if (network != nullptr) {
      // The network event goes back through the call for its transport; any tcp value other than 1
      // means UDP.
      if (event->tcp == 1) {
        network->ReleaseTcpEvent(event->sock, event->netEvent);
      } else {
        network->ReleaseUdpEvent(event->sock, event->netEvent);
      }
    }
    event->netEvent = nullptr;
  }
  eventPool.Free(event);
}
