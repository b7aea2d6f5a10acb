#pragma once
// Helpers shared by the session's source files.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "framework/modulelog.h"
#include "sessionmanager/dnsresolver.h"

#define WS_LOG(level, ...) KV_MODULE_LOG(WNET_NETWORK::g_sessionLog, level, __VA_ARGS__)

namespace wsession_detail {
// Dotted text of an IPv4 address in network order.
const char* IpText(uint32_t ipNetworkOrder, char* out, size_t size);
}  // namespace wsession_detail
