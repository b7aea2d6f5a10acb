/*
 * Walks the boxes of an open movie file with pread, so the descriptor's own position does not
 * move. A box becomes an atom covering only its payload, and nextChild steps a cursor through the
 * boxes in that payload; childOfType sets this cursor before it searches.
 */
#include "platform/codec/mp4atom.h"

#include <unistd.h>

#include <cerrno>

namespace platform::codec {

std::unique_ptr<MP4Atom> MP4Atom::atomAt(int64_t offset, int64_t size, uint32_t type, int file) {
  if (offset < 0 || size < 0) return nullptr;
  auto a = std::make_unique<MP4Atom>();
  a->_file = file;
  a->_offset = offset;
  a->_length = size;
  a->_type = type;
  return a;
}

bool MP4Atom::readAt(int64_t offset, int64_t length, uint8_t* out) const {
  // Comparing length with what remains after offset avoids the overflow that adding the two could
  // cause.
  if (offset < 0 || length < 0 || offset > _length || length > _length - offset) return false;
  int64_t done = 0;
  while (done < length) {
    const ssize_t n = pread(_file, out + done, static_cast<size_t>(length - done), _offset + offset + done);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ends before the atom does, so the read fails even if some bytes arrived.
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

std::unique_ptr<MP4Atom> MP4Atom::nextChild() {
  if (_length - _nextChild < 8) return nullptr;
  uint8_t h[8];
  if (!readAt(_nextChild, 8, h)) return nullptr;
  int64_t size = static_cast<int64_t>(static_cast<uint32_t>(h[0]) << 24 | h[1] << 16 | h[2] << 8 | h[3]);
  const uint32_t type = static_cast<uint32_t>(h[4]) << 24 | h[5] << 16 | h[6] << 8 | h[7];
  int64_t header = 8;
  if (size == 1) {
    uint8_t big[8];
    if (!readAt(_nextChild + 8, 8, big)) return nullptr;
    if (big[0] & 0x80) return nullptr;
    size = 0;
    for (uint8_t b : big) size = size << 8 | b;
    header = 16;
  } else if (size == 0) {
    size = _length - _nextChild;  // to the end of the parent
  }
  if (type == FourCC("uuid")) header += 16;
  if (size < header || size > _length - _nextChild) return nullptr;
  // For a 24-byte box at payload position 0, the child starts 8 bytes in with length 16, and the
  // cursor moves to 24.
  auto child = atomAt(_offset + _nextChild + header, size - header, type, _file);
  _nextChild += size;
  return child;
}

std::unique_ptr<MP4Atom> MP4Atom::childOfType(uint32_t type, int64_t startAt) {
  if (startAt < 0) return nullptr;
  _nextChild = startAt;
  while (auto child = nextChild()) {
    if (child->type() == type) return child;
  }
  return nullptr;
}

}  // namespace platform::codec
