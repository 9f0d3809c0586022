// The start handshake on its own: the verdict on an answer to the start
// request, and the stream state through a host's and a receiver's moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "casting/KelCastSender.h"
#include "casting/KelCastStartHandshake.h"
#include "support/MockPlayClient.h"

using namespace kelcast;

namespace {

using Verdict = KelCastStartHandshake::Verdict;
using State = KelCastStartHandshake::State;

TEST(CastStartHandshake, VerdictOnAnAnswer) {
  const int32_t ok = 1, failed = -100, r101 = -101, r102 = -102, r103 = -103, odd = 7;
  struct Row {
    uint32_t pending;
    uint32_t answered;
    bool windowGone;
    const int32_t* result;  // null: not a port answer
    Verdict verdict;
  } rows[] = {
      {0, 0, false, &ok, Verdict::kLate},  // no request pending, even numbered 0
      {0, 5, false, &ok, Verdict::kLate},
      {5, 6, false, &ok, Verdict::kLate},         // another request's answer
      {5, 6, true, &ok, Verdict::kLate},          // the window matters only for ours
      {5, 5, true, &ok, Verdict::kWindowClosed},  // before the result is read
      {5, 5, true, nullptr, Verdict::kWindowClosed},
      {5, 5, false, nullptr, Verdict::kMalformed},
      {5, 5, false, &odd, Verdict::kMalformed},
      {5, 5, false, &ok, Verdict::kAccepted},
      {5, 5, false, &failed, Verdict::kFailed},
      {5, 5, false, &r101, Verdict::kRefused101},
      {5, 5, false, &r102, Verdict::kRefused102},
      {5, 5, false, &r103, Verdict::kRefused103},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(KelCastStartHandshake::Judge(row.pending, row.answered, row.windowGone, row.result),
              row.verdict)
        << row.pending << " " << row.answered << " " << row.windowGone << " "
        << (row.result ? *row.result : 0);
  }
}

// Without a session nothing goes out, but the handshake still walks its
// states: one row per move, in order.
TEST(CastStartHandshake, StateThroughTheMoves) {
  testing::NiceMock<MockPlayClient> client;
  const KelCastSender sender(nullptr);
  KelCastStartHandshake handshake(&client, sender, 60000);
  enum Move { kStart, kStartNoTimeout, kOccupy, kPreview, kWorking, kIdle };
  struct Row {
    Move move;
    bool returns;  // for the starts
    State after;
    bool armed;
  } rows[] = {
      {kStartNoTimeout, true, State::kRequesting, false},
      {kStart, false, State::kRequesting, false},  // requesting already
      {kOccupy, false, State::kRequesting, false},
      {kPreview, false, State::kRequesting, false},
      {kStart, true, State::kRequesting, true},   // a preview lets one through, timed
      {kStart, false, State::kRequesting, true},  // once
      {kWorking, false, State::kWorking, false},
      {kStart, false, State::kWorking, false},
      {kIdle, false, State::kIdle, false},
      {kOccupy, true, State::kRequesting, true},
      {kIdle, false, State::kIdle, false},
  };
  EXPECT_CALL(client, OnStreamQuit(1)).Times(1);  // the preview's start
  EXPECT_CALL(client, OnStartFailed(testing::_)).Times(0);
  int index = 0;
  for (const Row& row : rows) {
    bool returned = false;
    switch (row.move) {
      case kStart:
        returned = handshake.Start(false, 1);
        break;
      case kStartNoTimeout:
        returned = handshake.Start(true, 1);
        break;
      case kOccupy:
        returned = handshake.StartOccupy();
        break;
      case kPreview:
        handshake.NotePreviewRequest();
        break;
      case kWorking:
        handshake.MarkWorking();
        break;
      case kIdle:
        handshake.MarkIdle();
        break;
    }
    EXPECT_EQ(returned, row.returns) << "row " << index;
    EXPECT_EQ(handshake.Now(), row.after) << "row " << index;
    EXPECT_EQ(handshake.TimerArmed(), row.armed) << "row " << index;
    ++index;
  }
}

// The time-out returns the state to Idle before the host hears it, so the
// host may start again from inside OnStartFailed.
TEST(CastStartHandshake, TimeOutEndsTheRequest) {
  testing::NiceMock<MockPlayClient> client;
  const KelCastSender sender(nullptr);
  KelCastStartHandshake handshake(&client, sender, 50);
  std::mutex mutex;
  std::condition_variable failed;
  bool heard = false;
  bool restarted = false;
  EXPECT_CALL(client, OnStartFailed(1)).WillOnce([&](int) {
    const bool again = handshake.Start(true, 1);
    std::lock_guard<std::mutex> lock(mutex);
    restarted = again;
    heard = true;
    failed.notify_all();
  });
  ASSERT_TRUE(handshake.Start(false, 1));
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(failed.wait_for(lock, std::chrono::seconds(10), [&] { return heard; }));
  EXPECT_TRUE(restarted);
  EXPECT_EQ(handshake.Now(), State::kRequesting);
}

}  // namespace
