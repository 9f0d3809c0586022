/*
 * Produces pictures of the desktop, of single windows and of the pointer through GDI. RenderArea
 * copies the screen into one canvas and, when windows are excluded, rebuilds the places they cover
 * from other windows printed into a second canvas; RenderWindow uses that second canvas alone.
 * Both canvases and the pointer cache are shared state under mutex_, and the methods ending in
 * Locked expect the caller to hold it. A canvas holds its picture only until the next draw or
 * resize, so the pixels are copied out before the lock is released.
 */
#include "platform/screen/win32/Win32ScreenSource.h"

#include <algorithm>
#include <cstring>

#include "frame/KelLog.h"
#include "platform/magnification/win32/Win32Magnification.h"
#include "platform/screen/win32/Win32DesktopDuplication.h"

#ifndef PW_RENDERFULLCONTENT
// Lets the file build with SDK headers that do not define the flag; whether the running system
// knows it is settled in PrintLocked.
#define PW_RENDERFULLCONTENT 0x00000002
#endif

namespace kelcast {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// Rectangles that merely touch count as not overlapping and give the all-zero rectangle, which
// Empty recognises. {0,0,100,100} and {80,50,200,200} give {80,50,100,100}.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return RECT{};
  return r;
}

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// `w` x `h` pixels from rows of `srcStride` bytes into rows of `dstStride`,
// alpha set.
void CopyOpaque(const uint8_t* src, size_t srcStride, int w, int h, uint8_t* dst,
                size_t dstStride) {
  for (int y = 0; y < h; ++y) {
    const auto* s = reinterpret_cast<const uint32_t*>(src + static_cast<size_t>(y) * srcStride);
    auto* d = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride);
    // The OR sets the top byte and leaves the colour alone: 0x00123456 becomes 0xFF123456.
    for (int x = 0; x < w; ++x) d[x] = s[x] | kOpaque;
  }
}

// A bitmap's pixels as 32-bit top-down B,G,R,X (GDI converts monochrome
// bitmaps: 0 black, 1 white).
bool ReadBitmap(HDC dc, HBITMAP bitmap, int w, int h, std::vector<uint32_t>& out) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  // A negative height asks for rows from the top down, so index y * w + x addresses the pixel at
  // (x, y).
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  out.assign(static_cast<size_t>(w) * h, 0);
  // GetDIBits returns the number of rows it read; anything short of h counts as failure.
  return GetDIBits(dc, bitmap, 0, static_cast<UINT>(h), out.data(), &info, DIB_RGB_COLORS) == h;
}

// The rectangle is stored with the handle so that one composition works with the same geometry
// throughout, even if a window moves meanwhile.
struct TopLevel {
  HWND window;
  RECT rect;
};

// Returning TRUE keeps the enumeration going, also for windows that are passed over. Hidden,
// minimised and zero-sized windows contribute nothing to the picture and are left out.
BOOL CALLBACK CollectTopLevel(HWND window, LPARAM param) {
  auto* levels = reinterpret_cast<std::vector<TopLevel>*>(param);
  if (!IsWindowVisible(window) || IsIconic(window)) return TRUE;
  RECT r;
  if (!GetWindowRect(window, &r) || Empty(r)) return TRUE;
  levels->push_back(TopLevel{window, r});
  return TRUE;
}

}  // namespace

std::unique_ptr<Win32ScreenSource> Win32ScreenSource::Open(std::string& error) {
  HDC screen = GetDC(nullptr);
  if (!screen) {
    error = "no desktop to read: GetDC of the screen failed (error " +
            std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  const int bits = GetDeviceCaps(screen, BITSPIXEL);
  HDC memory = CreateCompatibleDC(screen);
  // The screen's context is needed only as a model for the memory one, so it is given back before
  // any of the later exits.
  ReleaseDC(nullptr, screen);
  if (!memory) {
    error = "no memory device context for the screen (error " + std::to_string(GetLastError()) +
            ")";
    return nullptr;
  }
  if (GetSystemMetrics(SM_CXVIRTUALSCREEN) <= 0 || GetSystemMetrics(SM_CYVIRTUALSCREEN) <= 0) {
    // No object owns the memory context yet, so this exit has to delete it itself; after the
    // constructor runs, the destructor does.
    DeleteDC(memory);
    error = "the desktop has no size";
    return nullptr;
  }
  KEL_LOG(1) << "Windows desktop " << GetSystemMetrics(SM_CXVIRTUALSCREEN) << "x"
             << GetSystemMetrics(SM_CYVIRTUALSCREEN) << " at " << bits << " bits per pixel";
  return std::unique_ptr<Win32ScreenSource>(new Win32ScreenSource(memory));
}

Win32ScreenSource::Win32ScreenSource(HDC memory) {
  screen_.dc = memory;
  // If this context cannot be made, Fit refuses the window canvas: printing windows then fails,
  // while plain screen areas can still be read.
  window_.dc = CreateCompatibleDC(memory);
}

Win32ScreenSource::~Win32ScreenSource() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The bitmaps are deselected and deleted before the contexts they are selected into.
  Free(screen_);
  Free(window_);
  if (screen_.dc) DeleteDC(screen_.dc);
  if (window_.dc) DeleteDC(window_.dc);
}

void Win32ScreenSource::Free(Canvas& canvas) {
  if (!canvas.bitmap) return;
  // A bitmap should not be deleted while selected into a context, so the context's original one is
  // put back first. The context itself stays for the next Fit.
  SelectObject(canvas.dc, canvas.previous);
  DeleteObject(canvas.bitmap);
  canvas.bitmap = nullptr;
  canvas.bits = nullptr;
  canvas.width = 0;
  canvas.height = 0;
}

bool Win32ScreenSource::Fit(Canvas& canvas, int w, int h) {
  if (!canvas.dc) return false;
  // The bitmap is reused only when the size is exactly the same. Callers depend on this, as they
  // take width * 4 for the distance between rows. 32-bit rows are already aligned to 4 bytes and
  // so have no padding.
  if (canvas.bitmap && canvas.width == w && canvas.height == h) return true;
  Free(canvas);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // top-down: rows in reading order
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(canvas.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    KEL_LOG(3) << "CreateDIBSection of " << w << "x" << h << " failed (error " << GetLastError()
               << ")";
    if (bitmap) DeleteObject(bitmap);
    return false;
  }
  // The context's original bitmap is remembered for Free. The canvas fields are filled only after
  // creation succeeded, so a failed Fit leaves an empty canvas that the next call tries again.
  canvas.previous = SelectObject(canvas.dc, bitmap);
  canvas.bitmap = bitmap;
  canvas.bits = static_cast<uint8_t*>(bits);
  canvas.width = w;
  canvas.height = h;
  return true;
}

// `out` must already have width * height * 4 bytes; this method does not resize it. The area's
// corner may be negative, as on a monitor left of the primary one.
bool Win32ScreenSource::BlitLocked(const RECT& area, std::vector<uint8_t>& out) {
  const int w = RectWidth(area);
  const int h = RectHeight(area);
  if (!Fit(screen_, w, h)) return false;
  HDC screen = GetDC(nullptr);
  if (!screen) return false;
  const BOOL copied = BitBlt(screen_.dc, 0, 0, w, h, screen, area.left, area.top,
                             SRCCOPY | CAPTUREBLT);
  ReleaseDC(nullptr, screen);
  if (!copied) {
    KEL_LOG(2) << "BitBlt of the screen failed (error " << GetLastError() << ")";
    return false;
  }
  GdiFlush();  // the DIB's memory is complete only once GDI is done with it
  const size_t stride = static_cast<size_t>(w) * 4;
  CopyOpaque(screen_.bits, stride, w, h, out.data(), stride);
  return true;
}

bool Win32ScreenSource::RenderArea(const RECT& area, const std::vector<HWND>& excluded,
                                   std::vector<uint8_t>& out) {
  const int w = RectWidth(area);
  const int h = RectHeight(area);
  // Rejected before the conversion to size_t, where a negative side would turn into a huge byte
  // count.
  if (w <= 0 || h <= 0) return false;
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  if (out.size() != bytes) out.resize(bytes);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!BlitLocked(area, out)) return false;
  // The plain copy has to be complete first, because composing repaints only the places of the
  // excluded windows and leaves the rest as it is.
  if (!excluded.empty()) ComposeLocked(area, excluded, out.data());
  return true;
}

// Only the size of `rect` matters here, as the window is drawn from the canvas's own corner. The
// result replaces whatever window_ held before.
bool Win32ScreenSource::PrintLocked(HWND window, const RECT& rect) {
  if (!Fit(window_, RectWidth(rect), RectHeight(rect))) return false;
  // PW_RENDERFULLCONTENT also gives what the compositor draws (DirectX,
  // browsers); systems that do not know it are asked again without.
  if (!PrintWindow(window, window_.dc, PW_RENDERFULLCONTENT) && !PrintWindow(window, window_.dc, 0))
    return false;
  GdiFlush();
  return true;
}

bool Win32ScreenSource::RenderWindow(HWND window, RECT& rect, std::vector<uint8_t>& out) {
  if (window == nullptr || !IsWindow(window) || IsIconic(window)) return false;
  RECT r;
  if (!GetWindowRect(window, &r) || Empty(r)) return false;
  const int w = RectWidth(r);
  const int h = RectHeight(r);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!PrintLocked(window, r)) return false;
  // `rect` and `out` are written only once printing has succeeded, so a failed call leaves the
  // caller's values unchanged.
  rect = r;
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  if (out.size() != bytes) out.resize(bytes);
  CopyOpaque(window_.bits, static_cast<size_t>(w) * 4, w, h, out.data(),
             static_cast<size_t>(w) * 4);
  return true;
}

// Works in three steps: find the top-level windows to hide, list the visible ones from the bottom
// up, then repaint each hidden window's rectangle from the others.
void Win32ScreenSource::ComposeLocked(const RECT& area, const std::vector<HWND>& excluded,
                                      uint8_t* dst) {
  std::vector<HWND> hidden;
  for (HWND handle : excluded) {
    if (handle == nullptr || !IsWindow(handle)) continue;
    // A child window stands for its whole top-level window, since the list below holds only
    // top-level handles and a child would never match.
    HWND top = GetAncestor(handle, GA_ROOT);
    if (top) hidden.push_back(top);
  }
  if (hidden.empty()) return;
  std::vector<TopLevel> levels;  // top first, as EnumWindows lists them
  EnumWindows(&CollectTopLevel, reinterpret_cast<LPARAM>(&levels));
  // Painting has to start with the lowest window so that higher ones end up covering it.
  std::reverse(levels.begin(), levels.end());
  auto isHidden = [&hidden](HWND w) {
    return std::find(hidden.begin(), hidden.end(), w) != hidden.end();
  };
  const size_t stride = static_cast<size_t>(RectWidth(area)) * 4;
  // GetSysColor returns red in the lowest byte, while the picture has blue there, so the channels
  // are placed one by one: RGB(0, 120, 215) becomes 0xFF0078D7.
  const uint32_t background = kOpaque | static_cast<uint32_t>(GetRValue(GetSysColor(COLOR_DESKTOP))) << 16 |
                              static_cast<uint32_t>(GetGValue(GetSysColor(COLOR_DESKTOP))) << 8 |
                              GetBValue(GetSysColor(COLOR_DESKTOP));
  // Inside each hidden window, everything but the hidden windows from the
  // bottom up; outside them the screen is already right.
  for (const TopLevel& level : levels) {
    if (!isHidden(level.window)) continue;
    const RECT hole = Intersect(level.rect, area);
    if (Empty(hole)) continue;
    for (int y = hole.top; y < hole.bottom; ++y) {
      // Desktop coordinates are made relative to the picture: with area.left 100 and hole.left
      // 150, the row starts 50 pixels in.
      auto* row = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y - area.top) * stride) +
                  (hole.left - area.left);
      std::fill(row, row + RectWidth(hole), background);
    }
    // Windows above the hidden one are printed again too, because the background fill has wiped
    // them as well. With A below hidden H and B above it, the hole gets background, then A, then
    // B.
    for (const TopLevel& other : levels) {
      if (isHidden(other.window)) continue;
      const RECT part = Intersect(other.rect, hole);
      if (Empty(part)) continue;
      // A window that cannot be printed is skipped, and what was painted beneath it stays visible
      // there.
      if (!PrintLocked(other.window, other.rect)) continue;
      const size_t srcStride = static_cast<size_t>(RectWidth(other.rect)) * 4;
      // The canvas holds the whole window, so the copy starts at the overlapping part: with the
      // window's left edge at 200 and the part's at 260, that is 60 pixels or 240 bytes into the
      // row.
      const uint8_t* src = window_.bits +
                           static_cast<size_t>(part.top - other.rect.top) * srcStride +
                           static_cast<size_t>(part.left - other.rect.left) * 4;
      uint8_t* at = dst + static_cast<size_t>(part.top - area.top) * stride +
                    static_cast<size_t>(part.left - area.left) * 4;
      CopyOpaque(src, srcStride, RectWidth(part), RectHeight(part), at, stride);
    }
  }
}

bool Win32ScreenSource::GetCursorImage(KelCursorImage& cursor) {
  CURSORINFO info{};
  info.cbSize = sizeof info;
  if (!GetCursorInfo(&info) || !(info.flags & CURSOR_SHOWING) || !info.hCursor) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // The position is refreshed before the cache check, so a pointer that moves without changing
  // shape still reports its new place.
  cursor.position = POINT{info.ptScreenPos.x, info.ptScreenPos.y};
  // The serial shows whether the caller's object holds the latest conversion. An object with an
  // older serial, or with no pixels, is converted again even if the handle is unchanged.
  if (info.hCursor == lastCursor_ && cursor.serial == cursorSerial_ && !cursor.pixels.empty())
    return true;  // the same shape: converted once
  ICONINFO icon{};
  if (!GetIconInfo(info.hCursor, &icon)) return false;
  BITMAP mask{};
  const bool haveMask = icon.hbmMask && GetObject(icon.hbmMask, sizeof mask, &mask) == sizeof mask;
  bool ok = haveMask && mask.bmWidth > 0 && mask.bmHeight > 0;
  std::vector<uint32_t> maskPixels;
  std::vector<uint32_t> colour;
  int w = ok ? mask.bmWidth : 0;
  // A monochrome pointer's mask is two masks high: AND above, XOR below.
  int h = ok ? (icon.hbmColor ? mask.bmHeight : mask.bmHeight / 2) : 0;
  HDC dc = screen_.dc;
  // For a monochrome pointer both halves are read at once: a 32x64 mask describes a 32x32 pointer,
  // with the XOR rows starting at index 1024.
  if (ok) ok = ReadBitmap(dc, icon.hbmMask, w, icon.hbmColor ? h : h * 2, maskPixels);
  if (ok && icon.hbmColor) ok = ReadBitmap(dc, icon.hbmColor, w, h, colour);
  // GetIconInfo creates these bitmaps for the caller, so they are deleted before the failure check
  // below can return.
  if (icon.hbmMask) DeleteObject(icon.hbmMask);
  if (icon.hbmColor) DeleteObject(icon.hbmColor);
  if (!ok || w <= 0 || h <= 0) return false;

  const size_t count = static_cast<size_t>(w) * h;
  cursor.pixels.resize(count);
  bool anyAlpha = false;
  // Colour pointers without an alpha channel have a zero top byte in every pixel. One non-zero
  // byte is enough to treat the image as having alpha; otherwise the mask decides what is
  // transparent.
  for (uint32_t p : colour) anyAlpha = anyAlpha || (p >> 24) != 0;
  for (size_t i = 0; i < count; ++i) {
    const bool andBit = (maskPixels[i] & 0xFFFFFF) != 0;
    uint32_t out = 0;
    if (!colour.empty() && anyAlpha) {
      // Straight alpha in the pointer's own image: premultiplied here.
      const uint32_t p = colour[i];
      const uint32_t a = p >> 24;
      // At alpha 128, a channel of 200 becomes 200 * 128 / 255 = 100. At alpha 0 the whole pixel
      // becomes 0.
      const uint32_t b = (p & 0xFF) * a / 255;
      const uint32_t g = ((p >> 8) & 0xFF) * a / 255;
      const uint32_t r = ((p >> 16) & 0xFF) * a / 255;
      out = a << 24 | r << 16 | g << 8 | b;
    } else if (!colour.empty()) {
      // With the mask bit clear, the colour is drawn opaque. With it set, black means transparent,
      // and any other colour would invert the screen, so it is drawn as opaque black.
      out = andBit ? ((colour[i] & 0xFFFFFF) ? kOpaque : 0) : (colour[i] | kOpaque);
    } else {
      const bool xorBit = (maskPixels[count + i] & 0xFFFFFF) != 0;
      // AND 1 XOR 0 shows the screen; the inverting pixels (AND 1 XOR 1)
      // are drawn black, which shows on most backgrounds.
      if (!andBit) out = xorBit ? 0xFFFFFFFFu : kOpaque;
      else out = xorBit ? kOpaque : 0;
    }
    cursor.pixels[i] = out;
  }
  cursor.width = w;
  cursor.height = h;
  cursor.hotX = static_cast<int32_t>(icon.xHotspot);
  cursor.hotY = static_cast<int32_t>(icon.yHotspot);
  lastCursor_ = info.hCursor;
  // Counting up before assigning makes the first serial 1, so a fresh cursor object with serial 0
  // cannot pass for converted once any shape has been read.
  cursor.serial = ++cursorSerial_;
  return true;
}

// Takes no lock, since the duplication has its own device and textures and uses neither canvas. A
// null result and its error text go to the caller as they are.
std::unique_ptr<IScreenDuplication> Win32ScreenSource::DuplicateOutput(const RECT& area,
                                                                       std::string& error) {
  return Win32DesktopDuplication::Open(area, error);
}

IMagnificationSystem* Win32ScreenSource::Magnification() { return &Win32Magnification::Instance(); }

}  // namespace kelcast
