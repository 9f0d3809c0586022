// `kelcast cast` against a `kelcast receiver` in another process that goes
// away (killed, then started again on the same port) or drops its media
// connections (SIGUSR1): the cast wins the receiver back and ends well, or,
// with --reconnect 0, ends at the first loss with exit code 3.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "cli/CliTestSupport.h"

using namespace kelcast;

namespace {

using cli_test::Child;
using cli_test::NumberAfter;
using cli_test::NumberBefore;

enum class Fault { kKillAndRestart, kDropMedia };

struct Case {
  const char* name;
  Fault fault;
  int reconnectSeconds;
  int exitCode;
  const char* endedBy;
};

class KelcastReconnectTest : public testing::TestWithParam<Case> {};

std::unique_ptr<Child> Receiver(long port) {
  auto receiver = std::make_unique<Child>(std::vector<std::string>{
      KELCAST_BINARY, "receiver", "--port", std::to_string(port), "--seconds", "60"});
  if (!receiver->ReadUntil("listening on 127.0.0.1:", 10000)) return nullptr;
  return receiver;
}

TEST_P(KelcastReconnectTest, EndsAsTheUserWants) {
  const Case& c = GetParam();
  auto receiver = Receiver(0);
  ASSERT_TRUE(receiver);
  const long port = NumberAfter(receiver->Output(), "listening on 127.0.0.1:");
  ASSERT_GT(port, 0);

  Child cast({KELCAST_BINARY, "cast", "--receiver", "127.0.0.1:" + std::to_string(port),
              "--seconds", "8", "--json", "--platform", "sim", "--reconnect",
              std::to_string(c.reconnectSeconds)});
  ASSERT_TRUE(cast.Started());
  ASSERT_TRUE(receiver->ReadUntil("received SDK_AVStream::DisplayModeMessage(6,2)", 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  if (c.fault == Fault::kDropMedia) {
#ifdef SIGUSR1
    receiver->Signal(SIGUSR1);
#endif
    ASSERT_TRUE(receiver->ReadUntil("dropping the media connections", 5000));
  } else {
    receiver->Kill();
    receiver->Wait(5000);
    if (c.reconnectSeconds > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      receiver = Receiver(port);  // the same port, taken again at once
      ASSERT_TRUE(receiver);
    }
  }

  ASSERT_EQ(cast.Wait(60000), c.exitCode) << cast.Output();
  const nlohmann::json summary = nlohmann::json::parse(cast.Output());
  EXPECT_EQ(summary["ended_by"], c.endedBy);
  if (c.reconnectSeconds > 0) {
    EXPECT_GE(summary["reconnects"].get<int>(), 1);
    EXPECT_EQ(summary["resume_ms"].size(), summary["reconnects"].get<size_t>());
    // The receiver that got the resumed cast decoded pictures from it.
    receiver->Signal(SIGINT);
    ASSERT_EQ(receiver->Wait(30000), 0);
    EXPECT_GT(NumberBefore(receiver->Output(), " pictures decoded"), 0) << receiver->Output();
  } else {
    EXPECT_EQ(summary["reconnects"], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, KelcastReconnectTest,
    testing::Values(Case{"ReceiverKilledAndRestarted", Fault::kKillAndRestart, 30, 0, "duration"},
#ifdef SIGUSR1  // Windows has no signal that asks a receiver process for the drop
                    Case{"MediaConnectionsDropped", Fault::kDropMedia, 30, 0, "duration"},
#endif
                    Case{"NoReconnect", Fault::kKillAndRestart, 0, 3, "lost"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(KelcastUsageTest, ABadCommandLineExitsTwo) {
  Child cast({KELCAST_BINARY, "cast", "--receiver", "127.0.0.1:9", "--reconnect", "-1"});
  ASSERT_TRUE(cast.Started());
  EXPECT_EQ(cast.Wait(10000), 2);
}

}  // namespace
