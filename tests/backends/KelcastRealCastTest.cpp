// `kelcast cast` on the real platform, against `kelcast receiver` in another
// process: an Xvfb desktop and a tone in PulseAudio's null sink arrive as
// decoded pictures and sound; without a display the cast fails clearly.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/PulseServer.h"
#include "support/TestProcess.h"
#include "support/ToneFile.h"
#include "support/XvfbServer.h"

using namespace kelcast;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The number that ends just before `suffix` in `text`, or -1.
double NumberBefore(const std::string& text, const std::string& suffix) {
  const size_t at = text.find(suffix);
  if (at == std::string::npos) return -1;
  size_t start = at;
  while (start > 0 && (std::isdigit(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '.'))
    --start;
  return start == at ? -1 : std::strtod(text.c_str() + start, nullptr);
}

// The first number after `prefix` in the file once it shows up (within 10 s), or -1.
long WaitForNumberAfter(const std::string& path, const std::string& prefix) {
  for (int i = 0; i < 1000; ++i) {
    const std::string text = ReadAll(path);
    const size_t at = text.find(prefix);
    if (at != std::string::npos) return std::strtol(text.c_str() + at + prefix.size(), nullptr, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST(KelcastRealCast, CastMirrorsTheXDisplayAndItsSoundToAReceiverProcess) {
  XvfbServer xvfb;
  PulseServer pulse;
  std::string error;
  ASSERT_TRUE(xvfb.Start(1280, 720, error)) << error;
  ASSERT_TRUE(pulse.Start(error)) << error;
  const std::string tone = pulse.Folder() + "/tone.wav";
  ASSERT_TRUE(ToneFile::Write(tone, 1000.0, 0.5, 30.0));
  TestProcess player;
  ASSERT_TRUE(player.Start({"paplay", "--server=" + pulse.Server(), "-d", "cast", tone}, {},
                           pulse.Folder() + "/paplay.log"));

  const std::string receiverLog = pulse.Folder() + "/receiver.log";
  TestProcess receiver;
  ASSERT_TRUE(receiver.Start({KELCAST_BINARY, "receiver", "--seconds", "60"}, {"DISPLAY="},
                             receiverLog));
  const long port = WaitForNumberAfter(receiverLog, "listening on 127.0.0.1:");
  ASSERT_GT(port, 0) << ReadAll(receiverLog);

  const std::string castLog = pulse.Folder() + "/cast.log";
  TestProcess cast;
  ASSERT_TRUE(cast.Start({KELCAST_BINARY, "cast", "--receiver", "127.0.0.1:" + std::to_string(port),
                          "--seconds", "3", "--platform", "x11"},
                         {"DISPLAY=" + xvfb.Display(), "PULSE_SERVER=" + pulse.Server()},
                         castLog));
  ASSERT_EQ(cast.Wait(60000), 0) << ReadAll(castLog);
  EXPECT_NE(ReadAll(castLog).find("casting this desktop (x11, 1280x720) and its sound"),
            std::string::npos)
      << ReadAll(castLog);

  receiver.Signal(SIGINT);
  ASSERT_EQ(receiver.Wait(30000), 0) << ReadAll(receiverLog);
  const std::string out = ReadAll(receiverLog);
  EXPECT_GT(NumberBefore(out, " pictures decoded at 1280x720"), 10) << out;
  EXPECT_GT(NumberBefore(out, " s decoded"), 1.0) << out;
  player.Stop();
}

TEST(KelcastRealCast, WithoutADisplayTheCastFailsAndSaysWhy) {
  const std::string log = ::testing::TempDir() + "kelcast-nodisplay-" + std::to_string(getpid());
  TestProcess cast;
  ASSERT_TRUE(cast.Start({KELCAST_BINARY, "cast", "--receiver", "127.0.0.1:9", "--seconds", "1"},
                         {"DISPLAY="}, log));
  EXPECT_EQ(cast.Wait(30000), 1);
  const std::string out = ReadAll(log);
  // One line, in words: the library's own log lines show only with -v.
  EXPECT_EQ(out, "kelcast cast: the x11 platform cannot start: no X display: DISPLAY is not set\n");
  std::remove(log.c_str());
}

}  // namespace
