/*
 * Turns an H.264 avcC record and the slices that follow it into picture order counts. SetHeader
 * comes first: it splits the record, parses the first SPS and PPS and clears the running counters.
 * GetPOC then walks a slice header with the field widths from the SPS and carries state from call
 * to call, so slices must come in decoding order. Every parser shares the NALUnit bit cursor,
 * which yields zeros past the end and raises a flag, so a parser can read straight on and test for
 * overrun once.
 */
#include "platform/codec/nalunit.h"

namespace platform::codec {

// Keeps the pointer and copies nothing, so the bytes must outlive the reads. A null start counts
// as length 0, and the first bit read then overruns.
void NALUnit::Reset(const uint8_t* start, size_t length) {
  m_pStart = start;
  m_cBytes = start != nullptr ? length : 0;
  ResetBSM();
}

void NALUnit::ResetBSM() {
  m_idx = 1;  // after the header byte
  m_nBits = 0;
  m_byte = 0;
  m_cZeros = 0;
  m_overrun = false;
}

bool NALUnit::NextByte() {
  if (m_idx >= m_cBytes) return false;
  uint8_t b = m_pStart[m_idx++];
  // 00 00 03: the 03 only guards against a start code.
  if (m_cZeros >= 2 && b == 3) {
    m_cZeros = 0;
    if (m_idx >= m_cBytes) return false;
    b = m_pStart[m_idx++];
  }
  // The count restarts after a dropped 03, so in 00 00 03 00 00 03 both 03 bytes go and four zeros
  // are delivered.
  m_cZeros = b == 0 ? m_cZeros + 1 : 0;
  m_byte = b;
  m_nBits = 8;
  return true;
}

uint32_t NALUnit::GetBit() {
  if (m_nBits == 0 && !NextByte()) {
    // The 0 returned here looks like a real bit; only this flag tells them apart, and it stays set
    // until ResetBSM.
    m_overrun = true;
    return 0;
  }
  --m_nBits;
  return (m_byte >> m_nBits) & 1;
}

uint32_t NALUnit::GetWord(int bits) {
  uint32_t v = 0;
  for (int i = 0; i < bits; ++i) v = (v << 1) | GetBit();
  return v;
}

// Exp-Golomb code: n zeros, a 1, then n more bits. For 00101 the loop counts two zeros and eats
// the 1, then 3 + binary 01 gives 4. With at most 31 zeros the result stays within 32 bits.
uint32_t NALUnit::GetUE() {
  int zeros = 0;
  while (GetBit() == 0) {
    if (m_overrun || ++zeros > 31) {
      m_overrun = true;
      return 0;
    }
  }
  if (zeros == 0) return 0;
  return ((1u << zeros) - 1) + GetWord(zeros);
}

int32_t NALUnit::GetSE() {
  const uint32_t ue = GetUE();
  // Codes 1, 2, 3, 4 map to 1, -1, 2, -2: odd is positive. GetUE returns at most 2^32 - 2, so ue +
  // 1 cannot wrap.
  const int32_t mag = static_cast<int32_t>((ue + 1) / 2);
  return (ue & 1) ? mag : -mag;
}

namespace {

void SkipScalingList(NALUnit* n, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    // Once next is 0 the list holds no more deltas, and reading on would eat the fields behind it.
    // A first delta of -8 does this at once: (8 - 8 + 256) % 256 = 0.
    if (next != 0) {
      const int delta = n->GetSE();
      next = (last + delta + 256) % 256;
    }
    if (next != 0) last = next;
  }
}

}  // namespace

bool SeqParamSet::Parse(NALUnit* n) {
  if (n == nullptr || n->Type() != 7) return false;
  n->ResetBSM();
  m_Profile = static_cast<int>(n->GetWord(8));
  m_Compatibility = static_cast<int>(n->GetWord(8));
  m_Level = static_cast<int>(n->GetWord(8));
  n->GetUE();  // seq_parameter_set_id
  m_separateColourPlane = false;
  switch (m_Profile) {
    // Only these profiles carry the chroma, bit depth and scaling fields; for others the next code
    // is already the frame_num width.
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: {
      const uint32_t chroma = n->GetUE();
      if (chroma == 3) m_separateColourPlane = n->GetBit() != 0;
      n->GetUE();   // bit_depth_luma_minus8
      n->GetUE();   // bit_depth_chroma_minus8
      n->GetBit();  // qpprime_y_zero_transform_bypass_flag
      if (n->GetBit()) {
        const int lists = chroma == 3 ? 12 : 8;
        for (int i = 0; i < lists; ++i)
          if (n->GetBit()) SkipScalingList(n, i < 6 ? 16 : 64);
      }
      break;
    }
    default:
      break;
  }
  const uint32_t frameBits = n->GetUE() + 4;
  if (frameBits > 16) return false;
  m_FrameBits = static_cast<int>(frameBits);
  const uint32_t pocType = n->GetUE();
  if (pocType > 2) return false;
  m_pocType = static_cast<int>(pocType);
  m_pocLSBBits = 0;
  if (pocType == 0) {
    const uint32_t lsbBits = n->GetUE() + 4;
    if (lsbBits > 16) return false;
    m_pocLSBBits = static_cast<int>(lsbBits);
  } else if (pocType == 1) {
    n->GetBit();  // delta_pic_order_always_zero_flag
    n->GetSE();   // offset_for_non_ref_pic
    n->GetSE();   // offset_for_top_to_bottom_field
    const uint32_t cycle = n->GetUE();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; ++i) n->GetSE();
  }
  n->GetUE();   // max_num_ref_frames
  n->GetBit();  // gaps_in_frame_num_value_allowed_flag
  const uint32_t mbsWide = n->GetUE() + 1;
  const uint32_t mapUnitsHigh = n->GetUE() + 1;
  m_bFrameOnly = n->GetBit() != 0;
  // Without frame_mbs_only a map unit spans two macroblock rows: 34 units give 68 rows, 1088
  // lines. Cropping is not read, so this is the coded size.
  const uint32_t mbsHigh = mapUnitsHigh * (m_bFrameOnly ? 1 : 2);
  if (mbsWide > 2000 || mbsHigh > 2000) return false;
  m_cx = static_cast<int>(mbsWide * 16);
  m_cy = static_cast<int>(mbsHigh * 16);
  if (!m_bFrameOnly) n->GetBit();  // mb_adaptive_frame_field_flag
  n->GetBit();                     // direct_8x8_inference_flag
  return !n->Overrun();
}

bool avcCHeader::Parse(const uint8_t* d, size_t len) {
  m_sps.clear();
  m_pps.clear();
  if (d == nullptr || len < 7) return false;
  m_lengthSize = (d[4] & 3) + 1;
  size_t pos = 5;
  const int spsCount = d[pos++] & 0x1F;
  for (int i = 0; i < spsCount; ++i) {
    // Each length is tested before pos moves, so pos never passes len and the unsigned len - pos
    // cannot wrap.
    if (len - pos < 2) return false;
    const size_t n = static_cast<size_t>(d[pos]) << 8 | d[pos + 1];
    pos += 2;
    if (len - pos < n) return false;
    // Later sets are skipped but still measured, since the PPS count lies behind them.
    if (i == 0) m_sps.assign(d + pos, d + pos + n);
    pos += n;
  }
  if (len - pos < 1) return false;
  const int ppsCount = d[pos++];
  for (int i = 0; i < ppsCount; ++i) {
    if (len - pos < 2) return false;
    const size_t n = static_cast<size_t>(d[pos]) << 8 | d[pos + 1];
    pos += 2;
    if (len - pos < n) return false;
    if (i == 0) m_pps.assign(d + pos, d + pos + n);
    pos += n;
  }
  return !m_sps.empty() && !m_pps.empty();
}

bool POCState::SetHeader(const uint8_t* avcC, size_t length) {
  if (!m_avc.Parse(avcC, length)) return false;
  NALUnit sps(m_avc.sps().data(), m_avc.sps().size());
  if (!m_sps.Parse(&sps)) return false;
  NALUnit pps(m_avc.pps().data(), m_avc.pps().size());
  if (pps.Type() != 8) return false;
  pps.GetUE();   // pic_parameter_set_id
  pps.GetUE();   // seq_parameter_set_id
  pps.GetBit();  // entropy_coding_mode_flag
  // Tells GetPOC whether a frame's slice header has a delta after the POC LSBs.
  m_deltaPresent = pps.GetBit() != 0;
  m_prevLSB = m_prevMSB = 0;
  m_prevFrameNum = 0;
  m_frameNumOffset = 0;
  return !pps.Overrun();
}

bool POCState::GetPOC(NALUnit* nal, int* poc) {
  if (nal == nullptr || poc == nullptr || m_sps.FrameBits() == 0) return false;
  const int type = nal->Type();
  if (type != 1 && type != 2 && type != 5) return false;
  const bool idr = type == 5;
  nal->ResetBSM();
  nal->GetUE();  // first_mb_in_slice
  nal->GetUE();  // slice_type
  nal->GetUE();  // pic_parameter_set_id
  if (m_sps.SeparateColourPlane()) nal->GetWord(2);
  const int frameNum = static_cast<int>(nal->GetWord(m_sps.FrameBits()));
  bool field = false;
  if (!m_sps.FrameOnly()) {
    field = nal->GetBit() != 0;
    if (field) nal->GetBit();  // bottom_field_flag
  }
  if (idr) nal->GetUE();  // idr_pic_id
  int lsb = 0;
  if (m_sps.POCType() == 0) {
    lsb = static_cast<int>(nal->GetWord(m_sps.POCLSBBits()));
    if (m_deltaPresent && !field) nal->GetSE();
  }
  // Tested before any counter changes, so a truncated slice leaves the state as it was.
  if (nal->Overrun()) return false;
  m_frameNum = frameNum;

  if (m_sps.POCType() != 0) {
    // Output order is decoding order: count frames through frame_num.
    const int64_t maxFrameNum = int64_t{1} << m_sps.FrameBits();
    if (idr) {
      m_frameNumOffset = 0;
    } else if (m_prevFrameNum > frameNum) {
      // frame_num wrapped. With 4 bits, 15 then 0 adds 16, so a reference picture's value goes
      // from 30 to 32.
      m_frameNumOffset += maxFrameNum;
    }
    m_prevFrameNum = frameNum;
    int64_t value = idr ? 0 : 2 * (m_frameNumOffset + frameNum);
    // A non-reference picture can share frame_num with the reference picture after it; for 3 they
    // get 5 and 6.
    if (!idr && nal->RefIdc() == 0) value -= 1;
    *poc = static_cast<int>(value);
    return true;
  }

  int prevMSB = m_prevMSB;
  int prevLSB = m_prevLSB;
  if (idr) prevLSB = prevMSB = 0;
  const int maxLsb = 1 << m_sps.POCLSBBits();
  int msb = prevMSB;
  // A jump of half the range or more means the LSBs wrapped. With 4 bits, 14 then 2 gives 16 + 2 =
  // 18; from there, 14 steps back to MSB 0 and gives 14.
  if (lsb < prevLSB && prevLSB - lsb >= maxLsb / 2) {
    msb = prevMSB + maxLsb;
  } else if (lsb > prevLSB && lsb - prevLSB > maxLsb / 2) {
    msb = prevMSB - maxLsb;
  }
  // Only reference pictures move the base for the next comparison.
  if (nal->RefIdc() != 0) {
    m_prevLSB = lsb;
    m_prevMSB = msb;
  }
  *poc = msb + lsb;
  m_lastlsb = lsb;
  return true;
}

}  // namespace platform::codec
