/*
 * Checks when KelFrameQueue and the two listeners wait, refuse or return at once, and who owns the
 * memory behind a frame. Calls that may block run in std::async while the test thread watches
 * their future. Each of them has to be released by a push, a pop or Abort, since the destructor of
 * such a future waits for its task. Abort holds until ClearFrames, which also leaves one wake-up
 * behind for each item it discards.
 */
#include "frame/KelListeners.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace kelcast;

namespace {

using namespace std::chrono_literals;
using Item = std::shared_ptr<int>;

std::shared_ptr<int> Make(int v) { return std::make_shared<int>(v); }

// Runs fn on another thread; true when it has not returned after `wait`.
template <typename Fn>
bool StaysBlocked(std::future<Fn>& f, std::chrono::milliseconds wait = 100ms) {
  return f.wait_for(wait) == std::future_status::timeout;
}

// With five places, items 0 to 4 go in and the sixth push waits. One pop takes item 0, the oldest,
// and the freed place goes to the waiting push, so the size is 5 again.
TEST(KelFrameQueue, FullQueueBlocksPushUntilOnePop) {
  KelFrameQueue<int> q(5);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(q.PushFrame(Make(i)));
  auto push = std::async(std::launch::async, [&] { return q.PushFrame(Make(5)); });
  EXPECT_TRUE(StaysBlocked(push));
  Item out;
  ASSERT_TRUE(q.PopFrame(out));
  EXPECT_EQ(*out, 0);
  EXPECT_TRUE(push.get());
  EXPECT_EQ(q.Size(), 5u);
}

// A refused null must not leave a wake-up behind, so the pop that follows still has to block.
TEST(KelFrameQueue, NullPushIsRefusedAndChangesNothing) {
  KelFrameQueue<int> q(5);
  EXPECT_FALSE(q.PushFrame(nullptr));
  EXPECT_EQ(q.Size(), 0u);
  auto pop = std::async(std::launch::async, [&] { Item o; return q.PopFrame(o); });
  EXPECT_TRUE(StaysBlocked(pop));
  q.Abort();
  EXPECT_FALSE(pop.get());
}

// Three discarded items mean three pops that return false at once and reset `out` to null.
// Afterwards exactly five pushes fit, so clearing neither lost nor added a place.
TEST(KelFrameQueue, ClearLeavesStaleWakeupsThenAcceptsFullCapacity) {
  KelFrameQueue<int> q(5);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.PushFrame(Make(i)));
  q.ClearFrames();
  for (int i = 0; i < 3; ++i) {
    Item out = Make(99);
    EXPECT_FALSE(q.PopFrame(out));  // returns at once: the place was discarded
    EXPECT_FALSE(out);
  }
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(q.PushFrame(Make(i)));
  auto push = std::async(std::launch::async, [&] { return q.PushFrame(Make(5)); });
  EXPECT_TRUE(StaysBlocked(push));
  // Without this the push would wait forever and get() with it.
  q.Abort();
  EXPECT_FALSE(push.get());
}

TEST(KelFrameQueue, AbortEndsWaitsUntilClearButFreePlacesStillWork) {
  KelFrameQueue<int> q(2);
  q.Abort();
  Item out;
  EXPECT_FALSE(q.PopFrame(out));          // empty: no wait
  EXPECT_TRUE(q.PushFrame(Make(1)));      // free place taken before the flag
  EXPECT_TRUE(q.PushFrame(Make(2)));
  EXPECT_FALSE(q.PushFrame(Make(3)));     // full: refused at once
  EXPECT_TRUE(q.PopFrame(out));           // filled place taken before the flag
  // One of the two items is still queued here, so one stale wake-up remains: the first pop uses it
  // up and the second one blocks.
  q.ClearFrames();
  auto pop = std::async(std::launch::async, [&] {
    Item o;
    bool ok = q.PopFrame(o);  // stale wake-up of the discarded item
    return ok;
  });
  EXPECT_FALSE(pop.get());
  auto pop2 = std::async(std::launch::async, [&] { Item o; return q.PopFrame(o); });
  EXPECT_TRUE(StaysBlocked(pop2));  // the flag was reset by ClearFrames
  q.PushFrame(Make(7));
  EXPECT_TRUE(pop2.get());
}

// The pops run on the test thread itself, so one that waited would hang the test.
TEST(IKelVideoCaptureListener, PopBeforeFirstPushAndAfterClearReturnsAtOnce) {
  IKelVideoCaptureListener l;
  std::shared_ptr<VideoCapFrame> out;
  EXPECT_FALSE(l.PopFrame(out));
  ASSERT_TRUE(l.PushFrame(std::make_shared<VideoCapFrame>(nullptr, 16, 2, 2, -1, false, 5)));
  ASSERT_TRUE(l.PopFrame(out));
  EXPECT_EQ(out->timeStamp, 5u);
  l.ClearFrames();
  EXPECT_FALSE(l.PopFrame(out));
}

// ClearFrames both empties the queue and makes it usable again after Abort.
TEST(IKelMediaStreamListener, AbortedFullQueueRefusesPush) {
  IKelMediaStreamListener<std::shared_ptr<SharedData>> l;
  for (int i = 0; i < kStreamQueueCapacity; ++i)
    ASSERT_TRUE(l.PushFrame(std::make_shared<SharedData>("x", 1)));
  l.Abort();
  EXPECT_FALSE(l.PushFrame(std::make_shared<SharedData>("y", 1)));
  l.ClearFrames();
  EXPECT_TRUE(l.PushFrame(std::make_shared<SharedData>("z", 1)));
}

TEST(MediaFrames, KelMediaFrameLayoutAndOwnership) {
  KelMediaFrame owned(100);
  EXPECT_EQ(owned.ownsBuffer, 1);
  EXPECT_EQ(owned.bufferSize, 100);
  // The usable bytes start 512 bytes into the allocation, while bufferSize reports the 100 that
  // were asked for.
  EXPECT_EQ(owned.data, owned.buffer + 512);
  EXPECT_EQ(owned.headroom, 512);

  // Static storage must not be freed, so the destructor at the end of the inner block has to leave
  // it alone.
  static uint8_t external[16];
  {
    KelMediaFrame borrowed;
    borrowed.buffer = external;  // not owned: must be left alone
    borrowed.data = external;
  }
  SUCCEED();
}

TEST(MediaFrames, VideoCapFrameKeepsPrivateCopy) {
  uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  VideoCapFrame f(pixels, 8, 2, 1, 90, true, 42);
  pixels[0] = 100;
  EXPECT_EQ(f.data[0], 1);
  EXPECT_EQ(f.size, 8);
  EXPECT_EQ(f.rotation, 90);
  EXPECT_TRUE(f.sizeChanged);
}

}  // namespace
