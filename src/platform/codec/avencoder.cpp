/*
 * Encodes pictures into MP4 files on disk and reads the H.264 units back out of the growing file,
 * so that whole frames reach the output block while encoding goes on. The first picture also goes
 * to a small separate file, which is finished at once to yield the codec parameters; only then
 * does reading begin. From there each picture is written under the lock and followed by a read job
 * on a serial queue, where frames are handed out without the lock. Past a size limit, writing
 * moves on to the next of five files in rotation, and the queue finishes the old one first.
 */
#include "platform/codec/avencoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/camera/serialqueue.h"
#include "platform/codec/codeclog.h"
#include "platform/codec/mp4atom.h"

namespace platform::codec {

namespace {

// A NAL unit longer than this is taken for a damaged length field.
constexpr uint64_t kMaxUnit = 64u << 20;

// pread may return fewer bytes than asked, hence the loop. Reaching the end of the file counts as
// failure, and out may then be partly filled.
bool ReadExact(int fd, int64_t pos, uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = pread(fd, out + done, n - done, pos + static_cast<int64_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

int64_t FileSize(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_size : 0;
}

int64_t PathSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Most significant byte first: 00 00 01 02 gives 258.
uint32_t BE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

// ---------------------------------------------------------------------------
// MovieReader

MovieReader::MovieReader(EncodedFrameBlock output) : _outputBlock(std::move(output)) {
  _pendingNALU = std::make_unique<EncodedFrame>();
  _frames.reserve(8);
  _spare.reserve(8);
}

MovieReader::~MovieReader() { closeFile(); }

// Works on a descriptor of its own, so _file and the read position are untouched. _avcC and
// _lengthSize change only on success.
bool MovieReader::parseParams(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = false;
  auto root = MP4Atom::atomAt(0, FileSize(fd), 0, fd);
  std::unique_ptr<MP4Atom> moov = root ? root->childOfType(FourCC("moov"), 0) : nullptr;
  std::unique_ptr<MP4Atom> trak;
  if (moov != nullptr) {
    int64_t next = 0;
    for (;;) {
      auto t = moov->childOfType(FourCC("trak"), next);
      if (t == nullptr) break;
      // Turns the end of this track into an offset relative to moov, so the next search starts
      // behind it.
      next = t->offset() + t->length() - moov->offset();
      auto tkhd = t->childOfType(FourCC("tkhd"), 0);
      uint8_t flags[4];
      // The last of these four bytes holds the low track flags; bit 0 marks an enabled track. The
      // first enabled one is taken.
      if (tkhd != nullptr && tkhd->readAt(0, 4, flags) && (flags[3] & 1)) {
        trak = std::move(t);
        break;
      }
    }
  }
  std::unique_ptr<MP4Atom> a = std::move(trak);
  // The second number skips the fixed fields that come before the child atoms: 8 bytes in stsd, 78
  // in avc1.
  const struct {
    uint32_t type;
    int64_t from;
  } path_[] = {{FourCC("mdia"), 0}, {FourCC("minf"), 0}, {FourCC("stbl"), 0},
               {FourCC("stsd"), 0}, {FourCC("avc1"), 8}, {FourCC("avcC"), 78}};
  for (const auto& step : path_) {
    if (a == nullptr) break;
    a = a->childOfType(step.type, step.from);
  }
  // The lower bound covers the read of byte 4 below; the upper one keeps a damaged size from
  // causing a huge allocation.
  if (a != nullptr && a->length() >= 7 && a->length() <= 65536) {
    std::vector<uint8_t> avcC(static_cast<size_t>(a->length()));
    if (a->readAt(0, a->length(), avcC.data()) && _pocState.SetHeader(avcC.data(), avcC.size())) {
      _avcC = std::move(avcC);
      // The low two bits store the size of the length field minus one: 0xFF gives 3 + 1 = 4 bytes.
      _lengthSize = (_avcC[4] & 3) + 1;
      ok = true;
    }
  }
  close(fd);
  return ok;
}

// Resets only what belongs to one file. The pending unit list, the stored frames and _prevPOC
// carry over, so the last picture of one file goes out when units of the next arrive.
bool MovieReader::openFile(const std::string& path) {
  closeFile();
  _file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  _readPos = 0;
  _foundMDAT = false;
  _posMDAT = 0;
  _bytesToNextAtom = 0;
  _broken = false;
  return _file >= 0;
}

void MovieReader::closeFile() {
  if (_file >= 0) close(_file);
  _file = -1;
}

// Picks up where the last call stopped. _readPos and _bytesToNextAtom survive between calls, so an
// atom may be skipped in several parts as the file grows.
void MovieReader::onFileUpdate() {
  if (_file < 0 || _broken) return;
  int64_t available = FileSize(_file) - _readPos;
  while (!_foundMDAT && available > 8) {
    if (_bytesToNextAtom == 0) {
      uint8_t h[8];
      if (!ReadExact(_file, _readPos, h, 8)) return;
      _readPos += 8;
      available -= 8;
      // The size of mdat is not used here, as the writer may still be adding to it; finishFile
      // looks at it later.
      if (BE32(h + 4) == FourCC("mdat")) {
        _foundMDAT = true;
        _posMDAT = _readPos - 8;
        break;
      }
      const uint32_t size = BE32(h);
      // The 8 header bytes are already consumed: an atom of 32 bytes leaves 24 to skip.
      _bytesToNextAtom = size > 8 ? size - 8 : 0;
    }
    const int64_t skip = std::min(_bytesToNextAtom, available);
    _readPos += skip;
    _bytesToNextAtom -= skip;
    available -= skip;
  }
  if (_foundMDAT && available > 0) readAndDeliver(available);
}

void MovieReader::finishFile() {
  if (_file < 0) return;
  onFileUpdate();
  if (_foundMDAT && !_broken) {
    uint8_t h[16];
    if (ReadExact(_file, _posMDAT, h, 8)) {
      // In MP4 a size of 1 means that a 64-bit size follows the type, and 0 means that the atom
      // runs to the end of the file.
      uint64_t size = BE32(h);
      if (size == 1 && ReadExact(_file, _posMDAT + 8, h + 8, 8)) {
        size = 0;
        for (int i = 8; i < 16; ++i) size = size << 8 | h[i];
      }
      // The cap keeps the sum with _posMDAT from overflowing.
      const int64_t end = size == 0 ? FileSize(_file) : _posMDAT + static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX / 2));
      if (end > _readPos) readAndDeliver(end - _readPos);
    }
  }
  closeFile();
}

// Hands on complete units only. _readPos moves after a unit has been read in full, so a partial
// one is tried again on the next call: with 100 bytes available and a length field of 120, nothing
// is consumed.
void MovieReader::readAndDeliver(int64_t length) {
  const int ls = _lengthSize;
  while (length > ls) {
    uint8_t field[4];
    if (!ReadExact(_file, _readPos, field, static_cast<size_t>(ls))) return;
    // The length field is read at its own size: 1, 2 or 4 bytes.
    uint64_t n = 0;
    for (int i = 0; i < ls; ++i) n = n << 8 | field[i];
    if (n > kMaxUnit) {
      CodecLog("AVEncoder: NAL unit of %llu bytes, stopping to read the file", static_cast<unsigned long long>(n));
      // After a bad length the start of the next unit is unknown, so reading stays off until
      // openFile clears the flag.
      _broken = true;
      return;
    }
    if (static_cast<int64_t>(n) > length - ls) return;  // not all in the file yet: wait for more
    _unit.resize(static_cast<size_t>(n));
    if (n > 0 && !ReadExact(_file, _readPos + ls, _unit.data(), static_cast<size_t>(n))) return;
    _readPos += ls + static_cast<int64_t>(n);
    length -= ls + static_cast<int64_t>(n);
    if (n > 0) onNALU(_unit.data(), static_cast<size_t>(n));
  }
}

// Decides whether this unit starts a new picture. A frame is complete only once the next one
// begins, so output runs one picture behind the units read.
void MovieReader::onNALU(const uint8_t* data, size_t n) {
  // For a first byte of 0x65 the type is 5 and idc is 3.
  const int type = data[0] & 0x1F;
  const int idc = (data[0] >> 5) & 3;
  // After a unit of type 6 or above no boundary is looked for: parameter sets and the like stay
  // with the slice that follows them.
  if (_pendingNALU->unitCount() > 0 && _prev_nal_type <= 5) {
    bool boundary = false;
    if (type > 5) {
      boundary = true;
    } else if (idc != _prev_nal_idc && (idc == 0 || _prev_nal_idc == 0)) {
      boundary = true;
    } else if (type == 5 && _prev_nal_type != 5) {
      boundary = true;
    } else if (type >= 1 && type <= 5) {
      // A slice that starts at macroblock 0 opens a new picture; further slices of the same
      // picture start at a higher number.
      NALUnit nal(data, n);
      if (nal.GetUE() == 0 && !nal.Overrun()) boundary = true;  // first_mb_in_slice
    }
    if (boundary) {
      onEncodedFrame();
      _pendingNALU->clear();
    }
  }
  _prev_nal_type = type;
  _prev_nal_idc = idc;
  _pendingNALU->append(data, n);
}

std::unique_ptr<EncodedFrame> MovieReader::takeFrame() {
  if (_spare.empty()) return std::make_unique<EncodedFrame>();
  auto f = std::move(_spare.back());
  _spare.pop_back();
  f->clear();
  return f;
}

void MovieReader::deliverFrames() {
  for (auto& f : _frames) {
    // The block gets a reference to a frame that is reused later, so it must copy what it wants to
    // keep.
    if (_outputBlock) _outputBlock(*f, false);
    _spare.push_back(std::move(f));
  }
  _frames.clear();
}

// Groups frames by picture order count (POC) and hands them out in arrival order. With POCs 0, 4,
// 2, 8, the 0 goes out at once flagged true, 4 and 2 are stored, and 8 releases both and starts a
// new group.
void MovieReader::onEncodedFrame() {
  int poc = 0;
  for (size_t i = 0; i < _pendingNALU->unitCount(); ++i) {
    NALUnit nal(_pendingNALU->unit(i), _pendingNALU->unitSize(i));
    if (_pocState.GetPOC(&nal, &poc)) break;
    // If no unit yields a POC, the frame is treated like one with POC 0.
    poc = 0;
  }
  if (poc == 0) {
    deliverFrames();
    // Lent rather than moved: onNALU clears the pending frame as soon as this method returns.
    if (_outputBlock) _outputBlock(*_pendingNALU, true);
    _prevPOC = 0;
    return;
  }
  // The pending frame moves into the store; a spare one collects the next.
  auto frame = std::move(_pendingNALU);
  _pendingNALU = takeFrame();
  frame->poc = poc;
  if (poc > _prevPOC) {
    deliverFrames();
    _prevPOC = poc;
  }
  _frames.push_back(std::move(frame));
}

// ---------------------------------------------------------------------------
// AVEncoder

std::unique_ptr<AVEncoder> AVEncoder::encoderForHeight(int height, int width, int frameRate, int keyFrameInterval,
                                                       int bitrate, const Settings& settings) {
  std::unique_ptr<AVEncoder> e(new AVEncoder());
  e->_height = height;
  e->_width = width;
  e->_frame_rate = frameRate;
  e->_keyframe_interval = keyFrameInterval;
  e->_bitrate = bitrate;
  // Zero or less selects the default of 50 MiB.
  e->_swapBytes = settings.swapBytes > 0 ? settings.swapBytes : 52428800;
  if (!settings.folder.empty()) {
    e->_folder = settings.folder;
  } else {
    // A folder of our own: two encoders never share files, and no other user
    // can put a file or link where ours will be.
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/korvana-avencoder-XXXXXX";
    // mkdtemp replaces the X characters in place, so tmpl then holds the real path.
    if (mkdtemp(tmpl.data()) == nullptr) {
      CodecLog("AVEncoder: cannot make a temporary folder");
      return nullptr;
    }
    e->_folder = tmpl;
    e->_ownFolder = true;
  }
  const std::string params = e->_folder + "/params.mp4";
  CodecLog("VideoEncoder encoderForPath:%s Height:%d andWidth:%d andFrameRate:%d andKeyFrameInterval:%d andBitRate:%d.",
           params.c_str(), height, width, frameRate, keyFrameInterval, bitrate);
  // This file is finished after one picture, so its parameters can be read while the capture file
  // is still being written.
  e->_headerWriter = VideoEncoder::encoderForPath(params, height, width, frameRate, keyFrameInterval, bitrate);
  e->_currentFile = 1;
  e->_writer = VideoEncoder::encoderForPath(e->makeFilename(1), height, width, frameRate, keyFrameInterval, bitrate);
  if (e->_headerWriter == nullptr || e->_writer == nullptr) return nullptr;
  return e;
}

AVEncoder::~AVEncoder() {
  shutdown();
  // shutdown has finished the writers by now. Unlinking a name that does not exist just fails, and
  // that is ignored.
  unlink((_folder + "/params.mp4").c_str());
  for (int i = 1; i <= 5; ++i) unlink(makeFilename(i).c_str());
  if (_ownFolder) rmdir(_folder.c_str());
}

std::string AVEncoder::makeFilename(int number) const {
  char name[32];
  std::snprintf(name, sizeof name, "capture%d.mp4", number);
  return _folder + "/" + name;
}

int AVEncoder::currentFile() {
  std::lock_guard<std::mutex> l(_lock);
  return _currentFile;
}

// Belongs before the first picture: queued read jobs hold a raw pointer to the reader replaced
// here.
void AVEncoder::encodeWithBlock(EncodedFrameBlock output, ParamsBlock params) {
  std::lock_guard<std::mutex> l(_lock);
  _outputBlock = std::move(output);
  _paramsBlock = std::move(params);
  _needParams = true;
  _reader = std::make_unique<MovieReader>(_outputBlock);
}

std::vector<uint8_t> AVEncoder::getConfigData() {
  std::lock_guard<std::mutex> l(_lock);
  // Returns a copy, which is empty until the parameters have been read and again after shutdown.
  return _avcC;
}

void AVEncoder::onParamsCompletion() {
  // Called with the lock held, before reading starts: the reader is ours.
  if (_reader == nullptr || !_reader->parseParams(_folder + "/params.mp4")) {
    CodecLog("AVEncoder: no codec parameters in %s/params.mp4", _folder.c_str());
    return;
  }
  _avcC = _reader->avcC();
  // The block runs under the lock, so it must not call methods that take it, such as
  // getConfigData.
  if (_paramsBlock) _paramsBlock(_avcC);
  _swapping = false;
  _readQueue = std::make_unique<camera::SerialQueue>("avencoder-read");
  const std::string path = makeFilename(_currentFile);
  MovieReader* reader = _reader.get();
  _readQueue->async([reader, path] { reader->openFile(path); });
  _reading = true;
}

void AVEncoder::swapFiles() {
  // With the lock held: later pictures go to the next file while the read
  // queue finishes the old one, hands out the rest of it and moves on.
  const int next = _currentFile % 5 + 1;
  auto writer = std::shared_ptr<VideoEncoder>(VideoEncoder::encoderForPath(
      makeFilename(next), _height, _width, _frame_rate, _keyframe_interval, _bitrate));
  // The current file stays in use, and the next picture tries the swap again.
  if (writer == nullptr) return;
  _swapping = true;
  // Numbers run from 1 to 5 and wrap: 5 % 5 + 1 is 1.
  _currentFile = next;
  CodecLog("Swap to file %d", next);
  std::shared_ptr<VideoEncoder> old = std::move(_writer);
  _writer = std::move(writer);
  const std::string oldPath = old->path();
  const std::string newPath = makeFilename(next);
  MovieReader* reader = _reader.get();
  // The order matters: the old writer must finish before the reader takes the rest, and the file
  // is removed only after that. Read jobs queued meanwhile run later, on the new file. The job
  // shares ownership of the old writer, and _swapping blocks a second swap until the end.
  _readQueue->async([this, reader, old, oldPath, newPath] {
    old->finishWithCompletionHandler(nullptr);
    reader->finishFile();
    unlink(oldPath.c_str());
    reader->openFile(newPath);
    std::lock_guard<std::mutex> l(_lock);
    _swapping = false;
  });
}

void AVEncoder::encodePixerBufferFrame(const PixelBuffer& buffer) {
  std::lock_guard<std::mutex> l(_lock);
  if (_shutdown || _writer == nullptr) return;
  if (_needParams) {
    _needParams = false;
    // The first picture goes to the header file here and to the capture file below, so it is not
    // lost from the output.
    if (_headerWriter != nullptr && _headerWriter->encodePixerBufferFrame(buffer)) {
      _headerWriter->finishWithCompletionHandler([this] { onParamsCompletion(); });
    }
    _headerWriter.reset();
  }
  // Checked before writing, so a file can pass the limit by the last picture written.
  if (_reading && !_swapping && PathSize(_writer->path()) > _swapBytes) swapFiles();
  _writer->encodePixerBufferFrame(buffer);
  if (_reading) {
    MovieReader* reader = _reader.get();
    _readQueue->async([reader] { reader->onFileUpdate(); });
  }
}

// A second call returns early. Setting _shutdown under the lock keeps later pictures from queueing
// more work before the queue is drained.
void AVEncoder::shutdown() {
  std::unique_ptr<camera::SerialQueue> queue;
  {
    std::lock_guard<std::mutex> l(_lock);
    if (_shutdown) return;
    _shutdown = true;
    if (_headerWriter != nullptr) _headerWriter->finishWithCompletionHandler(nullptr);
    _headerWriter.reset();
    queue = std::move(_readQueue);
  }
  // Let the queued reads and swaps run out, then stop the queue (outside the
  // lock: a swap on the queue takes it).
  if (queue != nullptr) {
    queue->sync([] {});
    queue.reset();
  }
  std::lock_guard<std::mutex> l(_lock);
  if (_writer != nullptr) _writer->finishWithCompletionHandler(nullptr);
  _writer.reset();
  // The queue is gone, so no job can still be using the reader.
  if (_reader != nullptr) _reader->closeFile();
  _reader.reset();
  _outputBlock = nullptr;
  _paramsBlock = nullptr;
  _avcC.clear();
}

}  // namespace platform::codec
