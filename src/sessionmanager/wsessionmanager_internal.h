/*
 * Gives the session manager's sources a log macro, lock shorthands, an id limit and an
 * elapsed-time helper, whose unsigned subtraction stays right when the 32-bit clock wraps.
 */
#pragma once
// Helpers shared by the session manager's source files.
#include "sessionmanager/wsessionmanager.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "framework/componentids.h"
#include "framework/timermanager.h"
#include "framework/wtime.h"
#include "sessionmanager/dnsresolver.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/serverselector.h"
#include "sessionmanager/wsession.h"
#include "wnetwork/netaddr.h"
#include "wnetwork/wnetwork.h"

#define SM_LOG(...) KV_MODULE_LOG(WNET_NETWORK::g_sessionLog, 2, __VA_ARGS__)

using WNET_NETWORK::WNET_EVENT;

namespace {
// Ids run from 1 to 65535, so 0 is left to mean "no id" and each id fits a uint16_t.
constexpr uint32_t kIdCount = 65535;
constexpr uint32_t kMsgStop = WBASELIB::WTHREAD_MSG_STOP;

// Elapsed milliseconds on the 32-bit monotonic clock.
inline uint32_t Since(uint32_t then) { return WBASELIB::GetTickMs() - then; }

using ReadGuard = WBASELIB::WAutoReadLock;
using WriteGuard = WBASELIB::WAutoWriteLock;
}  // namespace
