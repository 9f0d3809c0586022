/*
 * Checks that a callback installed through KelLogSink receives the library's log lines from a
 * chosen level upwards, and stops receiving them once it is replaced or removed. HostSink plays
 * the host and collects lines, WriteOneOfEach logs at three levels, and the fixture removes the
 * sink so that it does not reach into the next test.
 */
#include "kelcast/KelLogSink.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "frame/KelLog.h"
#include "support/LogCapture.h"

using namespace kelcast;

namespace {

struct Received {
  KelLogLevel level;
  std::string source;
  std::string text;
};

class HostSink {
 public:
  void Install(KelLogLevel level) {
    // The callback keeps a bare `this`, so nothing may be logged while the sink is installed and
    // its HostSink is gone.
    KelLogSink::Install(level, [this](KelLogLevel l, const std::string& source, int,
                                      const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({l, source, text});
    });
  }
  // Returns a copy made under the lock, so the caller can read it while logging goes on.
  std::vector<Received> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<Received> lines_;
};

// The forwarded text contains this function's name, which the test below looks for.
void WriteOneOfEach() {
  KEL_LOG(1) << "sink info";
  KEL_LOG(2) << "sink warning";
  KEL_LOG(3) << "sink error";
}

class KelLogSinkTest : public ::testing::Test {
 protected:
  void TearDown() override { KelLogSink::Remove(); }
};

TEST_F(KelLogSinkTest, ForwardsLibraryLinesAtItsLevelAndAbove) {
  HostSink host;
  host.Install(KelLogLevel::kWarning);
  EXPECT_TRUE(KelLogSink::Installed());
  WriteOneOfEach();
  // A glog line of the host's own is not the library's.
  LOG(WARNING) << "host's own line";

  std::vector<Received> lines = host.Lines();
  // Of the four lines written two arrive: the info line is below the level and the host's own line
  // is not the library's.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, KelLogLevel::kWarning);
  // The source is the file's name without its extension.
  EXPECT_EQ(lines[0].source, "KelLogSinkTest");
  EXPECT_NE(lines[0].text.find("WriteOneOfEach: sink warning"), std::string::npos) << lines[0].text;
  EXPECT_EQ(lines[1].level, KelLogLevel::kError);
  EXPECT_NE(lines[1].text.find("sink error"), std::string::npos);
}

TEST_F(KelLogSinkTest, RemovingOrReplacingStopsTheOldCallback) {
  HostSink first;
  HostSink second;
  first.Install(KelLogLevel::kInfo);
  KEL_LOG(1) << "to the first";
  second.Install(KelLogLevel::kInfo);
  KEL_LOG(1) << "to the second";
  KelLogSink::Remove();
  EXPECT_FALSE(KelLogSink::Installed());
  // The lines still reach glog (and its other sinks) as without a host sink.
  LogCapture capture;
  KEL_LOG(2) << "to nobody";

  // Exactly one line each shows that the first sink missed the second line and that neither saw
  // the last one.
  ASSERT_EQ(first.Lines().size(), 1u);
  EXPECT_NE(first.Lines()[0].text.find("to the first"), std::string::npos);
  ASSERT_EQ(second.Lines().size(), 1u);
  EXPECT_NE(second.Lines()[0].text.find("to the second"), std::string::npos);
  EXPECT_EQ(capture.Count("to nobody", 2), 1);
}

// An empty callback acts like Remove, even though a level is given.
TEST_F(KelLogSinkTest, AnEmptyCallbackRemovesTheSink) {
  HostSink host;
  host.Install(KelLogLevel::kInfo);
  KelLogSink::Install(KelLogLevel::kInfo, nullptr);
  EXPECT_FALSE(KelLogSink::Installed());
  KEL_LOG(3) << "after removal";
  EXPECT_TRUE(host.Lines().empty());
}

}  // namespace
