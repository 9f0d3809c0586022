// The window of `kelcast view`: shows I420 pictures with SDL2 the way media
// viewers on Linux do (an IYUV streaming texture updated from the three
// planes), sized to the picture when the picture's size changes and scaled,
// aspect kept, when the user resizes it; the picture's rectangle inside the
// window is what mouse positions are measured against.
//
// Threads: every call but Wake is made on the thread that called Open (the
// program's main thread). Wake may be called from any thread: it pushes one
// user event (SDL_PushEvent, which SDL makes safe from any thread), at most
// one outstanding, so a waiting Wait returns at once instead of polling.
// Input events reach the listener during Wait, on the same thread.
// The destructor closes the window and shuts SDL down (SDL_Quit): one window
// per process.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tools/cli/LatestPicture.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;
union SDL_Event;

namespace kelcast {

class SdlPictureWindow {
 public:
  enum class Mouse { kMove, kLeftDown, kLeftUp, kRightDown, kRightUp, kMiddleDown, kMiddleUp };

  // Positions are window coordinates, already inside the picture rectangle.
  class Listener {
   public:
    virtual ~Listener() = default;
    // The picture's rectangle in the window changed (a new size, a resize).
    virtual void OnPictureRect(int width, int height, int left, int top) = 0;
    virtual void OnMouse(Mouse event, int x, int y) = 0;
    // The wheel turned by (dx, dy) notches with the pointer at (x, y).
    virtual void OnWheel(int x, int y, int dx, int dy) = 0;
    // `scancode` is the USB HID usage of the key (SDL's scancode).
    virtual void OnKey(int scancode, bool down, bool repeat, int modifiers) = 0;
  };

  // Modifier bits passed to OnKey.
  static constexpr int kShift = 1;
  static constexpr int kCtrl = 2;
  static constexpr int kAlt = 4;
  static constexpr int kGui = 8;

  SdlPictureWindow() = default;
  ~SdlPictureWindow();
  SdlPictureWindow(const SdlPictureWindow&) = delete;
  SdlPictureWindow& operator=(const SdlPictureWindow&) = delete;

  // Starts SDL's video and opens the window; false with `error` set when
  // there is no display (SDL's own reason), or when SDL settled on a driver
  // that shows nothing (offscreen, dummy) without SDL_VIDEODRIVER naming it.
  bool Open(const std::string& title, std::string* error);
  // Draws `picture` scaled into the window; false (with one log line) when
  // SDL refuses the texture.
  bool Present(LatestPicture::Picture& picture);
  // Waits up to `timeoutMs` for an event, then handles every pending one.
  // False once the user closed the window.
  bool Wait(int timeoutMs, Listener* listener);
  void Wake();

  // Puts a click at the picture's centre and a key press (A) into the event
  // queue, as a user's input would arrive; false before the first picture.
  bool PushScriptedInput();

  // Resizes the window as a user would (the picture stays scaled into it).
  void Resize(int width, int height);

  // The window's size in window coordinates and the picture's rectangle in it.
  int PictureWidth() const { return rectW_; }
  int PictureHeight() const { return rectH_; }
  int PictureLeft() const { return rectX_; }
  int PictureTop() const { return rectY_; }

  // The largest rectangle of the picture's shape centred in an area.
  static void Fit(int pictureW, int pictureH, int areaW, int areaH, int* w, int* h, int* x,
                  int* y);

 private:
  void Handle(const SDL_Event& event, Listener* listener);
  void Draw();
  void UpdateRect(Listener* listener);
  bool Inside(int x, int y) const;
  void Clamp(int* x, int* y) const;

  bool sdlStarted_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int textureW_ = 0;
  int textureH_ = 0;
  uint32_t wakeEvent_ = 0;  // registered at Open
  std::atomic<bool> wakePending_{false};
  bool closed_ = false;
  int rectW_ = 0, rectH_ = 0, rectX_ = 0, rectY_ = 0;  // picture in window coordinates
};

}  // namespace kelcast
