#pragma once
// Packets of the media protocol's tag-length-value form written out by hand,
// so that tests check the encoder and the readers against the wire layout
// rather than against each other. Header-only.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testing_support::tlv {

// One item as it stands on the wire: the tag, the value's length in four
// bytes, high byte first, then the value.
inline std::vector<uint8_t> Item(uint8_t tag, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> b{tag, static_cast<uint8_t>(value.size() >> 24), static_cast<uint8_t>(value.size() >> 16),
                         static_cast<uint8_t>(value.size() >> 8), static_cast<uint8_t>(value.size())};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// The parts one after the other.
inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace testing_support::tlv
