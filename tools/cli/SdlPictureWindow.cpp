/*
 * Shows pictures through one SDL texture and turns SDL's events into listener calls. Open has to
 * succeed first; Present then uploads a picture and draws it, and Wait takes events from the queue
 * and passes them to Handle. The picture's rectangle in the window ties the two together:
 * UpdateRect computes it during Wait from the texture's size, and the hit tests, the clamping and
 * the scripted input read it. After the first Present it therefore stays empty until the next
 * Wait.
 */
#include "tools/cli/SdlPictureWindow.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "frame/KelLog.h"

namespace kelcast {

namespace {
constexpr int kFirstWidth = 640;  // until the first picture tells the size
constexpr int kFirstHeight = 360;

int Modifiers(Uint16 mod) {
  int bits = 0;
  if (mod & KMOD_SHIFT) bits |= SdlPictureWindow::kShift;
  if (mod & KMOD_CTRL) bits |= SdlPictureWindow::kCtrl;
  if (mod & KMOD_ALT) bits |= SdlPictureWindow::kAlt;
  if (mod & KMOD_GUI) bits |= SdlPictureWindow::kGui;
  return bits;
}

// SDL's video drivers that show nothing on any screen.
bool IsHeadless(const char* driver) {
  return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

// Whether `driver` is one of the comma-separated names in `list`, compared
// as SDL compares them (case-insensitively).
bool Named(const char* list, const char* driver) {
  if (!list || !driver) return false;
  // Whole names have to match, so the lengths are compared first: with "x11,offscreen" the
  // 3-letter entry is skipped for a 9-letter driver and the second one matches.
  const size_t length = std::strlen(driver);
  for (const char* name = list; *name;) {
    const char* end = std::strchr(name, ',');
    const size_t nameLength = end ? static_cast<size_t>(end - name) : std::strlen(name);
    if (nameLength == length && SDL_strncasecmp(name, driver, length) == 0) return true;
    if (!end) break;
    name = end + 1;
  }
  return false;
}
}  // namespace

// Released in reverse order of creation, as the texture belongs to the renderer and the renderer
// to the window. Each may be null when Open stopped halfway.
SdlPictureWindow::~SdlPictureWindow() {
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  // SDL_Quit, not only the video subsystem: it also closes SDL's D-Bus connection.
  if (sdlStarted_) SDL_Quit();
}

bool SdlPictureWindow::Open(const std::string& title, std::string* error) {
  // The kelcast verbs take SIGINT and SIGTERM themselves (SignalWait).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (error) *error = SDL_GetError();
    return false;
  }
  // Set before the checks below, so that the destructor shuts SDL down even when Open fails later
  // on.
  sdlStarted_ = true;
  const char* driver = SDL_GetCurrentVideoDriver();
  // With no display SDL settles on a driver that draws where nobody sees:
  // a window only when the user asked for that driver by name.
  if (IsHeadless(driver) && !Named(SDL_GetHint(SDL_HINT_VIDEODRIVER), driver)) {
    if (error) {
      *error = std::string("no display found, SDL has only its ") + driver + " driver";
    }
    return false;
  }
  if (driver && std::strcmp(driver, "offscreen") == 0) {
    // Headless there is nothing to accelerate: SDL's own software renderer
    // draws into the window's memory, where the GL path would go through
    // Mesa's software EGL (slower, and it leaks at exit).
    SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
    // Default priority lets a value the user set through the environment win over both hints.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  }
  window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                             kFirstWidth, kFirstHeight, SDL_WINDOW_RESIZABLE);
  if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
  // SDL returns the highest 32-bit value when no event number is left. Zero stays the mark for
  // "not opened", which Wake tests.
  wakeEvent_ = SDL_RegisterEvents(1);
  if (!window_ || !renderer_ || wakeEvent_ == static_cast<uint32_t>(-1)) {
    if (error) *error = SDL_GetError();
    return false;
  }
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderPresent(renderer_);
  return true;
}

// Keeps the full width or the full height and derives the other side. A 1280x720 picture in an
// 800x600 area: 800 * 720 is not above 600 * 1280, so the width stays 800, the height becomes 450
// and y is 75. If any size is zero or negative, the result is the whole area.
void SdlPictureWindow::Fit(int pictureW, int pictureH, int areaW, int areaH, int* w, int* h,
                           int* x, int* y) {
  *w = areaW;
  *h = areaH;
  if (pictureW > 0 && pictureH > 0 && areaW > 0 && areaH > 0) {
    // Compare the shapes in 64 bits: width * height can pass 2^31.
    if (static_cast<int64_t>(areaW) * pictureH > static_cast<int64_t>(areaH) * pictureW)
      *w = static_cast<int>(static_cast<int64_t>(areaH) * pictureW / pictureH);
    else
      *h = static_cast<int>(static_cast<int64_t>(areaW) * pictureH / pictureW);
  }
  *x = (areaW - *w) / 2;
  *y = (areaH - *h) / 2;
}

bool SdlPictureWindow::Present(LatestPicture::Picture& picture) {
  if (!renderer_ || picture.width <= 0 || picture.height <= 0) return false;
  // The texture is kept while the picture size stays the same. The window is resized only along
  // with a new texture, so a size the user dragged it to lasts until the stream changes its own.
  if (!texture_ || textureW_ != picture.width || textureH_ != picture.height) {
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                 picture.width, picture.height);
    if (!texture_) {
      KEL_LOG(2) << "view: no " << picture.width << "x" << picture.height
                 << " texture: " << SDL_GetError();
      // With the size cleared, UpdateRect leaves the rectangle alone, and the next Present tries
      // to create the texture again.
      textureW_ = textureH_ = 0;
      return false;
    }
    textureW_ = picture.width;
    textureH_ = picture.height;
    SDL_SetWindowSize(window_, picture.width, picture.height);
  }
  if (SDL_UpdateYUVTexture(texture_, nullptr, picture.Y(), picture.width, picture.U(),
                           picture.ChromaStride(), picture.V(), picture.ChromaStride()) != 0) {
    KEL_LOG(2) << "view: texture update failed: " << SDL_GetError();
    return false;
  }
  Draw();
  return true;
}

void SdlPictureWindow::Draw() {
  SDL_RenderClear(renderer_);
  if (texture_) {
    int outW = 0, outH = 0;
    // Drawing is measured in the renderer's pixels, unlike the rectangle UpdateRect keeps for the
    // mouse.
    SDL_GetRendererOutputSize(renderer_, &outW, &outH);
    SDL_Rect target;
    Fit(textureW_, textureH_, outW, outH, &target.w, &target.h, &target.x, &target.y);
    SDL_RenderCopy(renderer_, texture_, nullptr, &target);
  }
  SDL_RenderPresent(renderer_);
}

// The listener hears of the rectangle only when it differs from the stored one. The new values are
// stored even with a null listener, so a change seen that way is not reported later.
void SdlPictureWindow::UpdateRect(Listener* listener) {
  if (!textureW_) return;
  // Mouse positions come in window coordinates, which differ from the
  // renderer's pixels on a scaled display. Asked anew each time: not every
  // video driver reports a size it was given.
  int winW = 0, winH = 0;
  SDL_GetWindowSize(window_, &winW, &winH);
  int w = 0, h = 0, x = 0, y = 0;
  Fit(textureW_, textureH_, winW, winH, &w, &h, &x, &y);
  if (w == rectW_ && h == rectH_ && x == rectX_ && y == rectY_) return;
  rectW_ = w;
  rectH_ = h;
  rectX_ = x;
  rectY_ = y;
  if (listener) listener->OnPictureRect(rectW_, rectH_, rectX_, rectY_);
}

// The right and bottom edges are exclusive, and an empty rectangle contains no point.
bool SdlPictureWindow::Inside(int x, int y) const {
  return rectW_ > 0 && x >= rectX_ && y >= rectY_ && x < rectX_ + rectW_ && y < rectY_ + rectH_;
}

// Moves a point to the nearest one inside: with left 100 and width 800, x = 950 becomes 899, the
// last column.
void SdlPictureWindow::Clamp(int* x, int* y) const {
  *x = std::min(std::max(*x, rectX_), rectX_ + std::max(rectW_ - 1, 0));
  *y = std::min(std::max(*y, rectY_), rectY_ + std::max(rectH_ - 1, 0));
}

// Redraws at once from the current texture; the listener learns the new rectangle in the next
// Wait.
void SdlPictureWindow::Resize(int width, int height) {
  if (!window_) return;
  SDL_SetWindowSize(window_, width, height);
  Draw();
}

void SdlPictureWindow::Wake() {
  // The exchange lets one caller push while the others rely on the event already queued. If the
  // push fails the flag is taken back, otherwise every later Wake would return here without waking
  // anyone.
  if (!wakeEvent_ || wakePending_.exchange(true)) return;
  SDL_Event event{};
  event.type = wakeEvent_;
  if (SDL_PushEvent(&event) != 1) wakePending_.store(false);
}

bool SdlPictureWindow::Wait(int timeoutMs, Listener* listener) {
  if (!window_) return false;
  // Reports the rectangle of a picture presented since the last call before blocking; the second
  // update below covers resizes handled in between.
  UpdateRect(listener);
  SDL_Event event;
  if (SDL_WaitEventTimeout(&event, std::max(timeoutMs, 0)) == 1) {
    Handle(event, listener);
    while (SDL_PollEvent(&event) == 1) Handle(event, listener);
  }
  UpdateRect(listener);
  return !closed_;
}

void SdlPictureWindow::Handle(const SDL_Event& event, Listener* listener) {
  // The event number is assigned at run time, so it cannot be a case label. Clearing the flag here
  // lets the next Wake queue a new event.
  if (event.type == wakeEvent_) {
    wakePending_.store(false);
    return;
  }
  switch (event.type) {
    case SDL_QUIT:
      closed_ = true;
      return;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
          event.window.event == SDL_WINDOWEVENT_EXPOSED) {
        // The texture still holds the last picture, so no new one is needed to repaint.
        Draw();
      }
      return;
    default:
      break;
  }
  // A resize may have been handled just before this event in the same Wait, so the rectangle is
  // refreshed before positions are tested against it.
  UpdateRect(listener);
  if (!listener) return;
  switch (event.type) {
    case SDL_MOUSEMOTION:
      if (Inside(event.motion.x, event.motion.y))
        listener->OnMouse(Mouse::kMove, event.motion.x, event.motion.y);
      return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const bool down = event.type == SDL_MOUSEBUTTONDOWN;
      int x = event.button.x, y = event.button.y;
      // A press starts inside the picture; a release always goes, so the
      // receiver never keeps a button held.
      if (down && !Inside(x, y)) return;
      Clamp(&x, &y);
      Mouse m;
      if (event.button.button == SDL_BUTTON_LEFT) {
        m = down ? Mouse::kLeftDown : Mouse::kLeftUp;
      } else if (event.button.button == SDL_BUTTON_RIGHT) {
        m = down ? Mouse::kRightDown : Mouse::kRightUp;
      } else if (event.button.button == SDL_BUTTON_MIDDLE) {
        m = down ? Mouse::kMiddleDown : Mouse::kMiddleUp;
      } else {
        return;
      }
      listener->OnMouse(m, x, y);
      return;
    }
    case SDL_MOUSEWHEEL: {
      int x = 0, y = 0;
      // The pointer position is asked from SDL here, not taken from the wheel event.
      SDL_GetMouseState(&x, &y);
      if (!Inside(x, y)) return;
      // SDL marks reversed scrolling as flipped; the sign is turned back, so a y of 1 is passed on
      // as -1.
      const int flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
      listener->OnWheel(x, y, event.wheel.x * flip, event.wheel.y * flip);
      return;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // Keys are passed on wherever the pointer is.
      listener->OnKey(static_cast<int>(event.key.keysym.scancode), event.type == SDL_KEYDOWN,
                      event.key.repeat != 0, Modifiers(event.key.keysym.mod));
      return;
    default:
      return;
  }
}

// Needs a Wait after the first Present, since the rectangle is still empty before that. The events
// only enter the queue here; the listener gets them in the next Wait.
bool SdlPictureWindow::PushScriptedInput() {
  if (!window_ || rectW_ <= 0) return false;
  const Uint32 id = SDL_GetWindowID(window_);
  const int x = rectX_ + rectW_ / 2, y = rectY_ + rectH_ / 2;
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = id;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = SDL_PRESSED;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  bool ok = SDL_PushEvent(&e) == 1;
  e.type = SDL_MOUSEBUTTONUP;
  e.button.state = SDL_RELEASED;
  // The push stands before "&& ok", so the remaining events are still sent when an earlier one
  // failed, and no release is skipped.
  ok = SDL_PushEvent(&e) == 1 && ok;
  SDL_Event k{};
  k.type = SDL_KEYDOWN;
  k.key.windowID = id;
  k.key.state = SDL_PRESSED;
  k.key.keysym.scancode = SDL_SCANCODE_A;
  k.key.keysym.sym = SDLK_a;
  ok = SDL_PushEvent(&k) == 1 && ok;
  k.type = SDL_KEYUP;
  k.key.state = SDL_RELEASED;
  ok = SDL_PushEvent(&k) == 1 && ok;
  return ok;
}

}  // namespace kelcast
