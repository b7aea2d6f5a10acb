#pragma once
// A reader of ISO base media file format boxes ("atoms") in an open file:
// an atom is a payload range of the file; its children are the boxes inside
// that payload. Every size read is checked against the parent's end.
#include <cstdint>
#include <memory>

namespace platform::codec {

constexpr uint32_t FourCC(const char (&t)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(t[3]));
}

class MP4Atom {
 public:
  // An atom over [offset, offset + size) of the file descriptor (not owned).
  static std::unique_ptr<MP4Atom> atomAt(int64_t offset, int64_t size, uint32_t type, int file);

  // Reads length bytes at a payload position; false when they are not all
  // inside the payload or cannot be read.
  bool readAt(int64_t offset, int64_t length, uint8_t* out) const;
  // The next child box, or null when fewer than 8 bytes remain, a 64-bit size
  // has its top bit set, or the box would pass this atom's end.
  std::unique_ptr<MP4Atom> nextChild();
  // The first child of that type from that payload offset on.
  std::unique_ptr<MP4Atom> childOfType(uint32_t type, int64_t startAt);

  int64_t offset() const { return _offset; }
  int64_t length() const { return _length; }
  uint32_t type() const { return _type; }

 private:
  int _file = -1;
  int64_t _offset = 0;
  int64_t _length = 0;
  uint32_t _type = 0;
  int64_t _nextChild = 0;
};

}  // namespace platform::codec
