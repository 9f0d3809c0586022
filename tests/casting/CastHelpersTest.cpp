// The casting service's helpers on their own: the mirror-status text and the
// keyboard launch rule.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "casting/KelCastKeyboard.h"
#include "casting/KelMirrorStatus.h"
#include "platform/KelPlatform.h"
#include "platform/sim/SimDesktop.h"
#include "support/ManualClock.h"

using namespace kelcast;

namespace {

TEST(MirrorStatus, OrdinaryIdentifierGivesTheExactText) {
  EXPECT_EQ(KelMirrorStatus::Json(1, "pc-01"),
            "{\"messageId\":4,\"messageClass\":\"com.kel.velmira.protocol.flexible."
            "MirrorStatusMessage\",\"status\":1,\"identifier\":\"pc-01\"}");
  EXPECT_NE(KelMirrorStatus::Json(0, "pc-01").find("\"status\":0,"), std::string::npos);
  EXPECT_NE(KelMirrorStatus::Json(5, "pc-01").find("\"status\":0,"), std::string::npos);
}

// Quotes, backslashes and control characters cannot break the object; bytes
// that are not UTF-8 do not throw.
TEST(MirrorStatus, IdentifierIsAnEscapedJsonString) {
  for (const std::string& id : {std::string("a\"b"), std::string("c:\\dir\\"),
                               std::string("line\nbreak\t"), std::string("\"},\"status\":9")}) {
    const std::string text = KelMirrorStatus::Json(1, id);
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << text;
    EXPECT_EQ(parsed["identifier"], id);
    EXPECT_EQ(parsed["status"], 1);
    EXPECT_EQ(parsed.size(), 4u);
  }
  const std::string text = KelMirrorStatus::Json(1, std::string("bad\xff\xfe", 5));
  EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded());
}

// A failed launch stops every later one for the life of the object.
TEST(CastKeyboard, FailedLaunchStopsLaterOnes) {
  ManualClock clock;
  SimDesktop& sim = KelPlatform::Sim();
  sim.RemoveProcess(L"osk.exe");
  KelCastKeyboard keyboard;
  const size_t before = sim.ShellLaunches().size();
  keyboard.LaunchOnScreenKeyboard();  // too soon after construction
  EXPECT_EQ(sim.ShellLaunches().size(), before);

  clock.AdvanceMs(2100);
  sim.SetShellLaunchFails(true);
  keyboard.LaunchOnScreenKeyboard();
  sim.SetShellLaunchFails(false);
  EXPECT_EQ(sim.ShellLaunches().size(), before + 1);
  EXPECT_EQ(keyboard.OskResult(), KelCastKeyboard::kFileNotFound);

  clock.AdvanceMs(2100);
  keyboard.LaunchOnScreenKeyboard();
  EXPECT_EQ(sim.ShellLaunches().size(), before + 1);
}

}  // namespace
