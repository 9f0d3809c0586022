// A fixture with its own Xvfb (1920x1080), the X11 back ends over it and a
// second, plain Xlib connection with which the test plays the other
// programs of the desktop: it creates and paints windows, sets the
// properties a window manager would set and reads the events it gets.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/x11/X11DisplaySystem.h"
#include "platform/screen/x11/X11ScreenSource.h"
#include "platform/window/x11/X11Connection.h"
#include "platform/window/x11/X11WindowSystem.h"
#include "support/XvfbServer.h"

namespace kelcast {

class X11TestDesktop : public ::testing::Test {
 protected:
  static constexpr int kWidth = 1920;
  static constexpr int kHeight = 1080;

  void SetUp() override {
    std::string error;
    // No skipping: the test command installs Xvfb, so a failure here is a failure.
    ASSERT_TRUE(xvfb_.Start(kWidth, kHeight, error)) << error;
    connection_ = X11Connection::Open(xvfb_.Display().c_str(), error);
    ASSERT_TRUE(connection_) << error;
    screen_ = std::make_unique<X11ScreenSource>(*connection_);
    windows_ = std::make_unique<X11WindowSystem>(*connection_);
    displays_ = std::make_unique<X11DisplaySystem>(*connection_);
    d_ = XOpenDisplay(xvfb_.Display().c_str());
    ASSERT_NE(d_, nullptr);
    root_ = DefaultRootWindow(d_);
  }

  void TearDown() override {
    if (d_) XCloseDisplay(d_);
    displays_.reset();
    windows_.reset();
    screen_.reset();
    connection_.reset();
    xvfb_.Stop();
  }

  // A mapped top-level window whose background is `rgb` (0xRRGGBB).
  Window MakeWindow(int x, int y, int w, int h, uint32_t rgb, bool map = true) {
    const Window win = XCreateSimpleWindow(d_, root_, x, y, static_cast<unsigned>(w),
                                           static_cast<unsigned>(h), 0, 0, rgb);
    if (map) XMapWindow(d_, win);
    XSync(d_, False);
    return win;
  }

  void Fill(Drawable drawable, int x, int y, int w, int h, uint32_t rgb) {
    GC gc = XCreateGC(d_, drawable, 0, nullptr);
    XSetForeground(d_, gc, rgb);
    XFillRectangle(d_, drawable, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFreeGC(d_, gc);
    XSync(d_, False);
  }

  void SetLongs(Window w, const char* property, Atom type, const std::vector<long>& values) {
    XChangeProperty(d_, w, XInternAtom(d_, property, False), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
    XSync(d_, False);
  }

  long AtomOf(const char* name) { return static_cast<long>(XInternAtom(d_, name, False)); }

  // The cast tests use it without the fixture.
 public:
  // Gives the root a square pointer of one colour (0xRRGGBB, each channel 0
  // or 0xFF so that the server keeps it exactly), `side` pixels wide with
  // its hot spot in the middle, and puts the pointer at (x, y).
  static void DefinePointer(Display* d, uint32_t rgb, int side, int x, int y) {
    const Window root = DefaultRootWindow(d);
    const Pixmap bits = XCreatePixmap(d, root, static_cast<unsigned>(side),
                                      static_cast<unsigned>(side), 1);
    GC gc = XCreateGC(d, bits, 0, nullptr);
    XSetForeground(d, gc, 1);
    XFillRectangle(d, bits, gc, 0, 0, static_cast<unsigned>(side), static_cast<unsigned>(side));
    XFreeGC(d, gc);
    XColor colour{};
    colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
    colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
    colour.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    const Cursor cursor = XCreatePixmapCursor(d, bits, bits, &colour, &colour,
                                              static_cast<unsigned>(side / 2),
                                              static_cast<unsigned>(side / 2));
    XFreePixmap(d, bits);
    XDefineCursor(d, root, cursor);
    XFreeCursor(d, cursor);
    XWarpPointer(d, None, root, 0, 0, 0, 0, x, y);
    XSync(d, False);
  }

 protected:

  // The B,G,R,A pixel the back ends give for 0xRRGGBB: as a little-endian word.
  static uint32_t Opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

  static uint32_t PixelAt(const std::vector<uint8_t>& picture, int width, int x, int y) {
    uint32_t v = 0;
    std::memcpy(&v, picture.data() + (static_cast<size_t>(y) * width + x) * 4, 4);
    return v;
  }

  XvfbServer xvfb_;
  std::unique_ptr<X11Connection> connection_;
  std::unique_ptr<X11ScreenSource> screen_;
  std::unique_ptr<X11WindowSystem> windows_;
  std::unique_ptr<X11DisplaySystem> displays_;
  Display* d_ = nullptr;
  Window root_ = 0;
};

}  // namespace kelcast
