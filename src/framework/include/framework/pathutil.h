#pragma once
// The documents folder path in the fixed-size forms the engine passes around.
//
// The path (the application's documents folder, ending with "/") must fit in
// 255 bytes. A longer path is not supported: GetDocumentsPath answers an empty
// text and GetDocumentsPathTo leaves its output unchanged, so no caller ever
// sees a cut, wrong path.

namespace WBASELIB {

// The documents folder with its final "/", rebuilt on every call into a
// 256-byte buffer. The buffer is per thread, so concurrent callers never see
// each other's half-written text; the text stays valid until this thread's
// next call.
const char* GetDocumentsPath();

// Copies the same path into out when it is shorter than size (room for the
// terminating zero); otherwise out is left unchanged. Always answers 0.
int GetDocumentsPathTo(char* out, int size);

}  // namespace WBASELIB
