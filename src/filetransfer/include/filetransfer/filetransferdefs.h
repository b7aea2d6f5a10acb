#pragma once
// Values of the file transfers: the messages of a transfer's own queue and
// the settings that bound what a server can make a transfer do. The events a
// transfer sends its owner, its error codes and the compression flag are the
// component's (filemp2.h).
#include <cstdint>

#include "filetransfer/filemp2.h"

class CFileTransfer;

// Server result meaning "ask again later" in a receive reply.
inline constexpr uint16_t FILEMP_RESULT_BUSY = 0x2007;

// Messages of a transfer's queue.
inline constexpr uint32_t FILEMP_MSG_SESSION = 200;   // wParam event, lParam session id
inline constexpr uint32_t FILEMP_MSG_CHANNEL = 201;   // wParam 3 finished / 1 error, lParam channel id
inline constexpr uint32_t FILEMP_MSG_SUBFILE = 202;   // wParam requested index
inline constexpr uint32_t FILEMP_MSG_TASK = 203;      // wParam 0 complete / 1 failed, lParam index
inline constexpr uint32_t FILEMP_MSG_WAKE = 0;        // only ends a wait

struct FILEMP_MSG {
  uint32_t msgId;
  uint64_t wParam;
  uint64_t lParam;
  CFileTransfer* transfer;
};

inline constexpr uint32_t kFileMsgQueueCapacity = 1000;
inline constexpr uint32_t kFileMsgPoolBlock = 100;

// Writes received bytes to a file descriptor, as write(2) does (a test
// stands in a full disk here).
using FileWriteFunction = long (*)(int fd, const void* data, unsigned long length);

// Bounds that keep a hostile or broken server from holding a transfer
// forever or filling the disk.
struct FileTransferSettings {
  // Receive replies "ask again later" taken for one sub-file before the
  // transfer fails. A whiteboard's picture is fetched while its drawer is
  // still uploading it, so this spans a slow upload (five minutes at the
  // default wait).
  uint32_t busyRetryLimit = 1500;
  // Wait before asking again, in milliseconds.
  uint32_t busyRetryDelayMs = 200;
  // Most bytes one compressed sub-file may expand to when the room's list
  // gives no size for it (a file of a folder, or a download started
  // without its listed size); more fails the sub-file as a failed
  // decompression. A lone sub-file whose size the list gives may expand
  // to that size only.
  uint64_t maxDecompressedBytes = 1ull << 30;
  // A transfer that waits on the server (for a reply, or on an open
  // channel) and moves no byte and hears nothing for this long fails with
  // error 3 (ETIMEDOUT behind it); 0 waits for ever.
  uint32_t stallTimeoutMs = 30000;
  // Null: write(2).
  FileWriteFunction writer = nullptr;
};

// Maps a server result to the transfer's error code (0 stays 0).
uint32_t FileErrorFromResult(uint16_t result);
