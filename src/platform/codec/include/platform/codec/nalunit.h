#pragma once
// Bit-stream readers for H.264 NAL units: the unit with its Exp-Golomb bit
// reader (emulation-prevention bytes removed), the sequence parameter set,
// the AVC decoder configuration record ("avcC") and the picture order count
// of each slice.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::codec {

class NALUnit {
 public:
  NALUnit() = default;
  // A unit of `length` bytes starting with its one-byte header (no start code).
  NALUnit(const uint8_t* start, size_t length) { Reset(start, length); }
  void Reset(const uint8_t* start, size_t length);

  int Type() const { return m_cBytes > 0 ? m_pStart[0] & 0x1F : -1; }
  int RefIdc() const { return m_cBytes > 0 ? (m_pStart[0] >> 5) & 3 : 0; }
  const uint8_t* Start() const { return m_pStart; }
  size_t Length() const { return m_cBytes; }

  // Bit reading starts after the header byte. Reading past the end gives 0
  // bits and sets the overrun flag.
  void ResetBSM();
  uint32_t GetBit();
  uint32_t GetWord(int bits);
  uint32_t GetUE();
  int32_t GetSE();
  bool Overrun() const { return m_overrun; }

 private:
  bool NextByte();

  const uint8_t* m_pStart = nullptr;
  size_t m_cBytes = 0;
  size_t m_idx = 0;
  int m_nBits = 0;
  uint8_t m_byte = 0;
  int m_cZeros = 0;
  bool m_overrun = false;
};

class SeqParamSet {
 public:
  bool Parse(NALUnit* nalu);

  int FrameBits() const { return m_FrameBits; }
  int EncodedWidth() const { return m_cx; }
  int EncodedHeight() const { return m_cy; }
  bool FrameOnly() const { return m_bFrameOnly; }
  int Profile() const { return m_Profile; }
  int Level() const { return m_Level; }
  int Compatibility() const { return m_Compatibility; }
  int POCType() const { return m_pocType; }
  int POCLSBBits() const { return m_pocLSBBits; }
  bool SeparateColourPlane() const { return m_separateColourPlane; }

 private:
  int m_FrameBits = 0;
  int m_cx = 0;
  int m_cy = 0;
  bool m_bFrameOnly = true;
  int m_Profile = 0;
  int m_Level = 0;
  int m_Compatibility = 0;
  int m_pocType = 0;
  int m_pocLSBBits = 0;
  bool m_separateColourPlane = false;
};

// The AVC decoder configuration record: length-field size, first SPS, first PPS.
class avcCHeader {
 public:
  // False for a record too short for what it declares or without an SPS and a PPS.
  bool Parse(const uint8_t* data, size_t length);
  int LengthSize() const { return m_lengthSize; }
  const std::vector<uint8_t>& sps() const { return m_sps; }
  const std::vector<uint8_t>& pps() const { return m_pps; }

 private:
  int m_lengthSize = 4;
  std::vector<uint8_t> m_sps;
  std::vector<uint8_t> m_pps;
};

// Picture order counts of the slices of one stream.
class POCState {
 public:
  // Takes the stream's SPS and PPS from its avcC record.
  bool SetHeader(const uint8_t* avcC, size_t length);
  // The POC of a slice unit (types 1, 2 and 5); false when it does not parse.
  bool GetPOC(NALUnit* nal, int* poc);
  int LengthSize() const { return m_avc.LengthSize(); }
  const avcCHeader& Header() const { return m_avc; }

 private:
  int m_prevLSB = 0;
  int m_prevMSB = 0;
  avcCHeader m_avc;
  SeqParamSet m_sps;
  bool m_deltaPresent = false;
  int m_frameNum = 0;
  int m_lastlsb = 0;
  // Decoding-order counting for POC types 1 and 2 (no reordering there).
  int m_prevFrameNum = 0;
  int64_t m_frameNumOffset = 0;
};

}  // namespace platform::codec
