/*
 * Starts small worker threads and checks how starting, stopping, sleeping and joining behave. A
 * worker loops while Working() holds; Stop ends that loop and waits for it, except when called
 * from the worker itself. The tests follow a worker's progress through atomics, and its one plain
 * field is read after the join. The last tests check what a log line carries, including the
 * function name cut out of a full signature.
 */
#include "frame/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

#include "frame/KelLog.h"
#include "support/LogCapture.h"

using namespace kelcast;

namespace {

class Looper : public Thread {
 public:
  // Stop has to run here: once this destructor is done, the loop's members and its override no
  // longer exist. The other workers do the same.
  ~Looper() override { Stop(); }
  void WorkingFunc() override {
    while (Working()) {
      ++loops;
      if (stopFromInside.load()) Stop();  // must not join itself
      Sleep(1);
    }
  }
  std::atomic<int> loops{0};
  std::atomic<bool> stopFromInside{false};
};

TEST(Thread, StartStopAndRestart) {
  Looper t;
  EXPECT_FALSE(t.Working());
  ASSERT_TRUE(t.Start());
  EXPECT_FALSE(t.Start());
  EXPECT_NE(t.GetHandle(), 0u);
  while (t.loops.load() == 0) Thread::Sleep(1);
  t.Stop();
  EXPECT_FALSE(t.Running());
  ASSERT_TRUE(t.Start());
  t.Stop();
}

TEST(Thread, StopFromItsOwnThreadDoesNotJoin) {
  Looper t;
  t.stopFromInside = true;
  ASSERT_TRUE(t.Start());
  while (t.Running()) Thread::Sleep(1);
  EXPECT_FALSE(t.Working());
  EXPECT_TRUE(t.Start());  // joins the finished thread first
}

// A loop that needs a while to notice the stop, so two Stop calls overlap.
class SlowToStop : public Thread {
 public:
  ~SlowToStop() override { Stop(); }
  void WorkingFunc() override {
    while (Working()) Sleep(1);
    // Keeps the end of the loop 100 ms behind the stop signal, so a Stop that did not wait would
    // return before finished is set.
    Sleep(100);
    finished = true;
  }
  std::atomic<bool> finished{false};
};

TEST(Thread, EveryConcurrentStopWaitsForTheLoopToEnd) {
  SlowToStop t;
  ASSERT_TRUE(t.Start());
  std::atomic<int> returnedEarly{0};
  auto stopper = [&] {
    t.Stop();
    if (!t.finished.load()) ++returnedEarly;
  };
  std::thread a(stopper), b(stopper);
  a.join();
  b.join();
  EXPECT_EQ(returnedEarly.load(), 0);
}

// Waits a long interval between rounds, as the keep-alive workers do.
class LongSleeper : public Thread {
 public:
  ~LongSleeper() override { Stop(); }
  void WorkingFunc() override {
    while (Working()) {
      ++rounds;
      // SleepWhileWorking returns true when the full time has passed and false when a stop cut it
      // short, so fullSleeps must stay 0.
      if (SleepWhileWorking(60000)) ++fullSleeps;
    }
  }
  std::atomic<int> rounds{0};
  std::atomic<int> fullSleeps{0};
};

TEST(Thread, StopWakesALongSleepAtOnce) {
  // One round stops explicitly, the other relies on the destructor alone to wake the sleeper.
  for (bool destroyOnly : {false, true}) {
    auto t = std::make_unique<LongSleeper>();
    ASSERT_TRUE(t->Start());
    while (t->rounds.load() == 0) Thread::Sleep(1);
    Thread::Sleep(20);  // well inside the 60 s sleep
    const auto before = std::chrono::steady_clock::now();
    if (!destroyOnly) {
      t->Stop();
      EXPECT_EQ(t->fullSleeps.load(), 0);
    }
    t.reset();
    // Far below the 60 s interval; a stop that waited it out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
  }
}

TEST(Thread, SleepWhileWorkingSleepsTheWholeTimeWhileWorking) {
  LongSleeper idle;  // never started: not working, so no sleep at all
  EXPECT_FALSE(idle.SleepWhileWorking(60000));

  class Timed : public Thread {
   public:
    ~Timed() override { Stop(); }
    void WorkingFunc() override {
      const auto before = std::chrono::steady_clock::now();
      whole = SleepWhileWorking(30);
      // Written before firstDone and read after Stop has joined the thread, so it needs no atomic.
      slept = std::chrono::steady_clock::now() - before;
      firstDone = true;
      while (Working()) SleepWhileWorking(60000);
    }
    std::atomic<bool> whole{false};
    std::atomic<bool> firstDone{false};
    std::chrono::steady_clock::duration slept{};
  } timed;
  ASSERT_TRUE(timed.Start());
  while (!timed.firstDone.load()) Thread::Sleep(5);
  timed.Stop();
  EXPECT_TRUE(timed.whole.load());
  EXPECT_GE(timed.slept, std::chrono::milliseconds(30));
}

struct Probe {
  static void Emit() { KEL_LOG(2) << "probe line " << 7; }
};

TEST(KelLog, LineCarriesQualifiedFunctionAndSeverity) {
  LogCapture capture;
  Probe::Emit();
  auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].severity, 2);
  // The file appears without its folder and extension.
  EXPECT_EQ(entries[0].file, "ThreadTest");
  EXPECT_NE(entries[0].text.find("{anonymous}::Probe::Emit: probe line 7"), std::string::npos)
      << entries[0].text;
  KEL_LOG(3) << "error line";
  EXPECT_EQ(capture.Count("error line", 3), 1);
}

TEST(KelLog, QualifiedNameTable) {
  struct Case { const char* pretty; const char* name; };
  // The return type goes, even one with a space inside its template arguments, and so do the
  // parameters and the [with ...] part; the T in KelFrameQueue<T> stays.
  const Case cases[] = {
      {"void KelMediaVideoPusher::WorkingFunc()", "KelMediaVideoPusher::WorkingFunc"},
      {"virtual bool Ns::Cls::Init(HWND, RECT)", "Ns::Cls::Init"},
      {"std::map<int, int> A::B(int)", "A::B"},
      {"static void KelScreenOrienMonitor::SetCareOrientaion(bool)",
       "KelScreenOrienMonitor::SetCareOrientaion"},
      {"bool KelFrameQueue<T>::PushFrame(const std::shared_ptr<_Tp>&) [with T = int]",
       "KelFrameQueue<T>::PushFrame"},
      {"int main()", "main"},
  };
  for (const auto& c : cases) EXPECT_EQ(KelLog::QualifiedName(c.pretty), c.name) << c.pretty;
}

}  // namespace
