/*
 * Gives the shared PixerBuffer base its log channel at construction.
 */
#include "pixerbufferios.h"

namespace vncview::ios {

static rfb::LogChannel vlog("PixerBufferAndroid");

PixerBufferIOS::PixerBufferIOS() : PixerBuffer(vlog, true) {}

}  // namespace vncview::ios
