/*
 * Reads a variant of the protocol in which a rectangle's data is preceded by its byte length and
 * message type 10 changes the pixel format during the session. The length lets the reader continue
 * at the right place however much of the data a decoder or the handler consumed. It also feeds the
 * byte count from which getKbps works out the receive rate.
 */
#include "vncview/cvncclientmsgreader.h"

#include "framework/wtime.h"
#include "rdr/exception.h"
#include "rdr/instream.h"
#include "rfb/cmsghandler.h"
#include "rfb/decoder.h"
#include "rfb/encodings.h"
#include "rfb/pixelformat.h"
#include "vncview/cmsghandlerex.h"
#include "vnclog/wvnclog.h"

namespace vncview {

CVNCClientMsgReader::CVNCClientMsgReader(rfb::CMsgHandler* handler, CMsgHandlerEx* pfTarget, rdr::InStream* is)
    : rfb::CMsgReaderV3(handler, is), pfTarget_(pfTarget), lastQueryMs_(WBASELIB::GetTickMs()) {}

void CVNCClientMsgReader::readOtherMsg(int type) {
  if (type != 10) throw rdr::BadDataException("unknown message type");
  readServerPixelFormat();
}

void CVNCClientMsgReader::readServerPixelFormat() {
  is->skip(3);
  rfb::PixelFormat pf;
  pf.read(is);
  // A format with a zero colour maximum is ignored; the current format and the decoders stay in
  // use.
  if (pf.redMax == 0 || pf.greenMax == 0 || pf.blueMax == 0) return;
  if (pfTarget_) pfTarget_->onServerPixelFormat(pf);
  // Their zlib streams belong to the old format: the next rectangle of
  // either encoding starts afresh.
  dropDecoder(rfb::encodingTight);
  dropDecoder(rfb::encodingZRLE);
}

void CVNCClientMsgReader::readRect(const rfb::Rect& r, int encoding) {
  if (encoding == rfb::pseudoEncodingLastRect) return;
  if (static_cast<unsigned>(encoding) > static_cast<unsigned>(rfb::encodingMax)) {
    VNCMP_LOG(2, "readRect,invalid encoding,x = %d,y = %d,width = %d,height = %d,enc = %d.\n", r.tl.x, r.tl.y,
              r.width(), r.height(), encoding);
    throw rdr::BadDataException("Invalid encoding");
  }
  const rfb::ConnectionParams& cp = handler->cp;
  if (r.br.x > cp.width || r.br.y > cp.height) {
    VNCMP_LOG(2, "Rect too big: %dx%d at %d,%d exceeds %dx%d\n", r.width(), r.height(), r.tl.x, r.tl.y, cp.width,
              cp.height);
    throw rdr::BadDataException("Rect too big");
  }
  const uint32_t length = is->readU32();
  if (r.is_empty()) {
    VNCMP_LOG(2, "Warning: zero size rect\n");
    is->skip(length);
    return;
  }
  // The payload must lie within the data at hand: the stream is moved back
  // to its end after decoding.
  if (length > 0) is->check(length);
  const rdr::U8* start = is->getptr();
  payloadBytes_ += length;
  // Holds the length just while this rectangle is being handled, for a handler that reads the data
  // itself; it returns to 0 afterwards.
  rectLength_ = length;
  if (handler->beginRectangle(r, encoding)) {
    if (encoding == rfb::encodingCopyRect) {
      readCopyRectData(r);
    } else {
      rfb::Decoder* d = decoderFor(encoding);
      if (!d) throw rdr::BadDataException("Unknown rect encoding");
      d->decodeRect(r, handler);
    }
  }
  handler->endRectangle(r, encoding);
  rectLength_ = 0;
  // With a length of 100 and only 90 bytes decoded, or none because beginRectangle refused, the
  // next read still begins at start + 100.
  is->setptr(start + length);
}

uint32_t CVNCClientMsgReader::getKbps() {
  const uint32_t now = WBASELIB::GetTickMs();
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ms.
  const uint32_t elapsed = now - lastQueryMs_;
  // Returns before the reset, so the bytes counted so far go into the next result.
  if (elapsed == 0) return 0;
  // The result is in bits per second, despite the method's name: 50000 bytes in 200 ms give 50000
  // * 8000 / 200 = 2000000. The caller divides by 1000.
  const uint64_t bps = static_cast<uint64_t>(payloadBytes_) * 8000u / elapsed;
  payloadBytes_ = 0;
  lastQueryMs_ = now;
  return static_cast<uint32_t>(bps > 0xffffffffu ? 0xffffffffu : bps);
}

}  // namespace vncview
