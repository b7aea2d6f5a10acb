/*
 * Stores what is known of a connection: protocol version, pixel format, name and encoding list.
 * Name and encodings are heap copies owned here and replaced as a whole. The version text is
 * collected across calls, since it may arrive in pieces.
 */
#include "rfb/connparams.h"

#include <cstdio>
#include <cstring>

#include "rdr/exception.h"
#include "rdr/instream.h"
#include "rdr/outstream.h"
#include "rfb/util.h"

namespace rfb {

ConnectionParams::ConnectionParams() : name_(copyText("")) {}

ConnectionParams::~ConnectionParams() {
  delete[] name_;
  delete[] encodings_;
}

bool ConnectionParams::readVersionText(rdr::InStream* is, bool* done) {
  // Only the bytes already at hand: the rest of the text comes with the next
  // frame.
  while (verStrPos_ < 12 && is->getptr() < is->getend()) verStr_[verStrPos_++] = static_cast<char>(is->readU8());
  if (verStrPos_ < 12) {
    *done = false;
    // True with *done false means that more bytes are needed; false is returned only for a
    // complete text that does not parse.
    return true;
  }
  *done = true;
  verStr_[12] = '\0';
  verStrPos_ = 0;
  return std::sscanf(verStr_, "RFB %03d.%03d\n", &majorVersion, &minorVersion) == 2;
}

void ConnectionParams::writeVersionText(rdr::OutStream* os) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "RFB %03d.%03d\n", majorVersion, minorVersion);
  // "RFB 003.008\n" is 12 characters; the terminator is not sent.
  os->writeBytes(buf, 12);
  os->flush();
}

void ConnectionParams::setPF(const PixelFormat& pf) {
  if (pf.bitsPerPixel != 8 && pf.bitsPerPixel != 16 && pf.bitsPerPixel != 32)
    throw rdr::Exception("setPF: not 8, 16 or 32 bpp?");
  pf_ = pf;
}

void ConnectionParams::setName(const char* name) {
  // Copied before the old name is freed, so the stored name itself may be passed in.
  char* copy = copyText(name ? name : "");
  delete[] name_;
  name_ = copy;
}

void ConnectionParams::setEncodings(int n, const int32_t* encodings) {
  if (n < 0) n = 0;
  int32_t* copy = n ? new int32_t[n] : nullptr;
  if (n) std::memcpy(copy, encodings, sizeof(int32_t) * static_cast<size_t>(n));
  delete[] encodings_;
  encodings_ = copy;
  nEncodings_ = n;
}

}  // namespace rfb
