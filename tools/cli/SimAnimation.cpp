/*
 * Drives a quarter-size window around the simulated desktop from a thread of its own. Start sets
 * up the desktop and the window before the thread that uses them; Stop ends the thread before it
 * removes the window.
 */
#include "tools/cli/SimAnimation.h"

#include <chrono>
#include <cstdint>

#include "platform/KelPlatform.h"
#include "platform/sim/SimDesktop.h"

namespace kelcast {

namespace {
constexpr auto kStep = std::chrono::milliseconds(20);
}

SimAnimation::~SimAnimation() { Stop(); }

void SimAnimation::Start(int screenWidth, int screenHeight) {
  // A second Start first ends the running thread: assigning to a joinable std::thread would
  // terminate the program.
  Stop();
  width_ = screenWidth;
  height_ = screenHeight;
  SimDesktop& sim = KelPlatform::Sim();
  sim.SetPrimaryResolution(width_, height_);
  SimWindowConfig config;
  config.rect = RECT{0, 0, width_ / 4, height_ / 4};
  config.title = L"kelcast demo";
  config.colour = 0xFF2060C0u;
  config.stripeColour = 0xFFFFFFFFu;
  window_ = sim.AddWindow(config);
  // The pointer rides on the window, as if it dragged it.
  sim.SetCursorPos(POINT{width_ / 8, height_ / 8});
  sim.SetCursorShown(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

void SimAnimation::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Joined before the window goes, so no step can move a destroyed window.
  if (thread_.joinable()) thread_.join();
  if (window_) {
    KelPlatform::Sim().DestroyWindow(window_);
    KelPlatform::Sim().SetCursorShown(false);
  }
  window_ = 0;
}

void SimAnimation::Run() {
  SimDesktop& sim = KelPlatform::Sim();
  const int w = width_ / 4, h = height_ / 4;
  int x = 0, y = 0, dx = width_ / 100 + 1, dy = height_ / 120 + 1;
  uint32_t step = 0;
  auto next = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    // Deadlines advance from the previous deadline, so the time a step takes does not add up as
    // drift.
    next += kStep;
    if (wake_.wait_until(lock, next, [this] { return stop_; })) break;
    x += dx;
    y += dy;
    // Turns back at the edge: at width 1920, x = 1460 with w = 480 passes it, so dx becomes -20
    // and x 1420.
    if (x < 0 || x + w > width_) dx = -dx, x += 2 * dx;
    if (y < 0 || y + h > height_) dy = -dy, y += 2 * dy;
    ++step;
    sim.MoveWindow(window_, RECT{x, y, x + w, y + h});
    sim.SetCursorPos(POINT{x + w / 2, y + h / 2});
    // Only red changes, wrapping at 256: step 10 gives 0xFF1E60C0.
    sim.SetColour(window_, 0xFF000000u | ((step * 3) & 0xFF) << 16 | 0x6000u | 0xC0u);
  }
}

}  // namespace kelcast
