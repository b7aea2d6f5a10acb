#pragma once
// What every session packet fuzzer needs: a failed check that libFuzzer
// reports as a crash, and one buffer pool shared by all runs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/memoryallocator.h"

namespace fuzz_support {

// Aborts when `condition` is false, so the input is kept as a crash.
void Check(bool condition);

// The pool for packet buffers, made on first use and kept for the process.
CMemoryAllocator* Allocator();

// A folder of this process's own (in /dev/shm, else /tmp), made on first
// use, with a trailing '/': where the file readers' targets write their files.
const std::string& TempFolder();

// Makes the bytes the whole file at path.
void WriteFile(const std::string& path, const void* data, size_t size);

// One record of a fuzzer's input: what to do, and the bytes to do it with,
// held in an exact-size heap copy so that any read past them is caught.
struct Record {
  uint8_t control = 0;
  std::vector<uint8_t> bytes;
  const uint8_t* data() const { return bytes.empty() ? nullptr : bytes.data(); }
  uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
};

// Cuts the input from `at` on into records: a control byte, a two-byte
// little-endian length, then that many bytes (fewer at the input's end).
class RecordReader {
 public:
  RecordReader(const uint8_t* data, size_t size, size_t at) : data_(data), size_(size), at_(at) {}
  // The next record; false when fewer than three bytes remain.
  bool Next(Record* r) {
    if (at_ > size_ || size_ - at_ < 3) return false;
    r->control = data_[at_];
    size_t len = data_[at_ + 1] | (data_[at_ + 2] << 8);
    at_ += 3;
    if (len > size_ - at_) len = size_ - at_;
    r->bytes.assign(data_ + at_, data_ + at_ + len);
    at_ += len;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_;
};

}  // namespace fuzz_support
