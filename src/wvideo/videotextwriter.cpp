/*
 * Keeps text overlays by slot number and passes each drawing call on to the entries that have a
 * renderer. Setters, drawing and queries share one lock, so a draw never meets a half-changed
 * entry. The entry table owns the renderers and deletes them when a slot is removed or the table
 * is cleared. Without a renderer an entry still holds its settings, which GetEntry can return.
 */
#include "wvideo/videoprocessor.h"

namespace WVideo {

// No text renderer on this platform: entries keep their settings and
// nothing is drawn.
IVideoTextRenderer* CreateVideoTextRenderer() { return nullptr; }

CVideoTextWriter::~CVideoTextWriter() { Clear(); }

// Null text removes the slot, or does nothing if the slot is unused; other text updates or creates
// it.
void CVideoTextWriter::SetTextAt(int slot, const char* text, uint32_t colour, int x, int y, float ratio) {
  WBASELIB::WAutoLock l(&lock_);
  auto it = entries_.find(slot);
  if (it != entries_.end()) {
    if (text != nullptr) {
      if (it->second.renderer != nullptr) it->second.renderer->SetText(text, colour, x, y);
      it->second.ratio = ratio;
      it->second.text = text;
      it->second.colour = colour;
      it->second.x = x;
      it->second.y = y;
    } else {
      delete it->second.renderer;
      entries_.erase(it);
    }
    return;
  }
  if (text == nullptr) return;
  Entry e;
  e.renderer = CreateVideoTextRenderer();
  e.ratio = ratio;
  e.text = text;
  e.colour = colour;
  e.x = x;
  e.y = y;
  if (e.renderer != nullptr) {
    e.renderer->SetFormat(&format_);
    e.renderer->SetText(text, colour, x, y);
  }
  entries_.emplace(slot, e);
}

void CVideoTextWriter::SetTextEx(const char* text, uint32_t colour, int x, int y, float ratio) {
  SetTextAt(0, text, colour, x, y, ratio);
}

// Shares slot 0 with SetTextEx, so each replaces the other's text, colour, position and ratio.
void CVideoTextWriter::SetText(const char* text) { SetTextAt(0, text, 0xFF8000, 0, 0, 0.1f); }

void CVideoTextWriter::Clear() {
  WBASELIB::WAutoLock l(&lock_);
  for (auto& kv : entries_) delete kv.second.renderer;
  entries_.clear();
}

void CVideoTextWriter::SetFormat(const BITMAPINFOHEADER* format) {
  if (format == nullptr) return;
  WBASELIB::WAutoLock l(&lock_);
  // Kept as a member so that entries created later start with this format too.
  format_ = *format;
  for (auto& kv : entries_)
    if (kv.second.renderer != nullptr) kv.second.renderer->SetFormat(&format_);
}

void CVideoTextWriter::Draw(uint8_t* picture, int width) {
  WBASELIB::WAutoLock l(&lock_);
  for (auto& kv : entries_)
    if (kv.second.renderer != nullptr) kv.second.renderer->Draw(picture, width);
}

int CVideoTextWriter::GetCount() {
  WBASELIB::WAutoLock l(&lock_);
  return static_cast<int>(entries_.size());
}

void CVideoTextWriter::DrawScaled(uint8_t* picture, int stride, int originX, int originY, int size) {
  WBASELIB::WAutoLock l(&lock_);
  for (auto& kv : entries_) {
    if (kv.second.renderer == nullptr) continue;
    // Ratio 0.1 with size 355 gives 35.5: the renderer gets both the truncated 35 and the exact
    // value.
    const float f = kv.second.ratio * static_cast<float>(size);
    kv.second.renderer->DrawScaled(picture, stride, originX, originY, static_cast<int>(f), f);
  }
}

bool CVideoTextWriter::GetEntry(int slot, Entry* out) {
  WBASELIB::WAutoLock l(&lock_);
  auto it = entries_.find(slot);
  if (it == entries_.end()) return false;
  // The copy includes the renderer pointer, which the table still owns; the caller must not delete
  // it.
  if (out != nullptr) *out = it->second;
  return true;
}

}  // namespace WVideo
