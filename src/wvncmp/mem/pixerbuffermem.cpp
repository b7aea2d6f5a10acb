/*
 * Supplies the base pixel buffer with its log channel and resize policy.
 */
#include "pixerbuffermem.h"

namespace vncview::mem {

static rfb::LogChannel vlog("PixerBufferMem");

PixerBufferMem::PixerBufferMem() : PixerBuffer(vlog, false) {}

}  // namespace vncview::mem
