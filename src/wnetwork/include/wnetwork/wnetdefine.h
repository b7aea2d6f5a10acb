#pragma once
// Result codes and shared constants of the socket layer.
#include <cstdint>

namespace WNET_NETWORK {

// Results of the layer, its managers and sockets.
enum : uint32_t {
  WNET_OK = 0,
  WNET_FAILED = 1,             // manager not started, empty slot, set-up call failed, proxy type not allowed
  WNET_ID_OUT_OF_RANGE = 3,
  WNET_NO_PACKET_POOL = 4,     // UDP socket not created
  WNET_INVALID_ARG = 5,        // missing pointer, zero address/port/length, datagram too large
  WNET_NO_MEMORY = 6,
  WNET_OPT_NOT_SUPPORTED = 7,
  WNET_QUEUE_FULL = 8,
  WNET_SYSCALL_FAILED = 9,     // system call failed on a live socket
  WNET_NOT_CONNECTED = 16,
  WNET_NO_OBJECT = 17,         // manager, ping object or descriptor missing
};

}  // namespace WNET_NETWORK
