#pragma once
// Values shared by the file transfers and their owner: the events a transfer
// sends to its owner's notify target, the error codes it keeps, the
// compression flag, the messages of a transfer's own queue and the settings
// that bound what a server can make a transfer do.
#include <cstdint>

class CFileTransfer;

// Events (wParam of the owner's notify); lParam = (file id & 0xFFFF) |
// (high-word parameter << 16).
inline constexpr uint32_t FILEMP_EVENT_FAILED = 0x1001;
inline constexpr uint32_t FILEMP_EVENT_FINISHED = 0x1002;
inline constexpr uint32_t FILEMP_EVENT_SUBFILEFINISHED = 0x1003;  // high word: sub-file index
inline constexpr uint32_t FILEMP_EVENT_FILEURL = 0x1004;
inline constexpr uint32_t FILEMP_EVENT_PROGRESS = 0x1005;

// Compression of a send: none, anything else is gzip.
inline constexpr int32_t FILE_ENCRYPT_NONE = 0;

// Error codes a transfer keeps.
inline constexpr uint32_t FILEMP_ERROR_NONE = 0;
inline constexpr uint32_t FILEMP_ERROR_REFUSED = 1;         // a server result not listed below
inline constexpr uint32_t FILEMP_ERROR_SESSION = 2;         // control session not created
inline constexpr uint32_t FILEMP_ERROR_CLOSED = 3;          // control session closed or Bye
inline constexpr uint32_t FILEMP_ERROR_NOFILE = 4;          // nothing to send / local file not made
inline constexpr uint32_t FILEMP_ERROR_COMPRESSION = 5;     // (de)compression task failed
inline constexpr uint32_t FILEMP_ERROR_WRITE = 6;           // writing received data failed
inline constexpr uint32_t FILEMP_ERROR_GENERAL = 12;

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

// Bounds that keep a hostile or broken server from holding a transfer
// forever or filling the disk.
struct FileTransferSettings {
  // Receive replies "ask again later" taken for one sub-file before the
  // transfer fails.
  uint32_t busyRetryLimit = 50;
  // Wait before asking again, in milliseconds.
  uint32_t busyRetryDelayMs = 200;
  // Most bytes one compressed sub-file may expand to; more fails the
  // sub-file as a failed decompression.
  uint64_t maxDecompressedBytes = 0xFFFFFFFFull;
};

// Maps a server result to the transfer's error code (0 stays 0).
uint32_t FileErrorFromResult(uint16_t result);
