/*
 * Checks which capture back end the factory chooses and opens for a Windows version, a way of
 * using a window and a rectangle. The opens run against the simulated desktop, where
 * KelCaptureFaults makes a back end refuse to start and counts what was made, released and
 * destroyed. Each open hands back a KelCaptureOpened, whose back end kind and flags are compared
 * with the expected ones. The desktop and the fault state are shared by the whole process, so the
 * fixture resets both before each test and clears the faults again afterwards.
 */
#include "platform/capture/KelCaptureBackEndFactory.h"

#include <gtest/gtest.h>

#include "platform/KelPlatform.h"
#include "platform/sim/SimDesktop.h"

using namespace kelcast;

namespace {

using Use = KelCaptureBackEndFactory::WindowUse;

class CaptureBackEndFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KelPlatform::UseSim();
    KelPlatform::Sim().Reset();
    KelCaptureFaults::Reset();
  }
  void TearDown() override { KelCaptureFaults::Reset(); }

  // The whole main screen, as against kArea below, a 400 x 300 part of it.
  static constexpr RECT kScreen{0, 0, 1920, 1080};
  static constexpr RECT kArea{100, 100, 500, 400};
};

// Below version 10 the answer is kRect whatever byWindow says. From 10 on, byWindow decides: 10
// with true gives kByHandle, 10 with false gives kArea.
TEST_F(CaptureBackEndFactoryTest, AWindowIsCapturedByHandleOnlyFromWindows10) {
  struct Case {
    int version;
    bool byWindow;
    Use use;
  } cases[] = {
      {7, true, Use::kRect},  {7, false, Use::kRect},     {8, true, Use::kRect},
      {10, true, Use::kByHandle}, {10, false, Use::kArea}, {11, false, Use::kArea},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KelCaptureBackEndFactory(c.version).ChooseForWindow(c.byWindow), c.use)
        << "version " << c.version << " byWindow " << c.byWindow;
  }
}

// What each open makes, with DXGI refusing or not: the kind left, whether it
// opened, and how many DXGI back ends were made and thrown away on the way.
TEST_F(CaptureBackEndFactoryTest, DxgiFirstWhereAllowedAndGdiWhenItIsRefused) {
  const HWND desktop = SimDesktop::kDesktopWindow;
  struct Case {
    const char* name;
    int version;
    bool refuseDxgi;
    KelCaptureKind kind;
    int dxgiDiscarded;
    // True only where DXGI stays in use. The GDI copy that replaces a refused DXGI reports false,
    // just like the one opened directly on version 7.
    bool followsDisplay;
  } cases[] = {
      {"desktop on 10", 10, false, KelCaptureKind::kDXGI, 0, true},
      {"desktop on 10, DXGI refused", 10, true, KelCaptureKind::kGDI, 1, false},
      {"desktop on 7", 7, false, KelCaptureKind::kGDI, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp() covers only the first row. Without this reset the refusal set for the second row,
    // and its counts, would carry over into the third.
    KelCaptureFaults::Reset();
    if (c.refuseDxgi) KelCaptureFaults::FailInit(KelCaptureKind::kDXGI);
    KelCaptureOpened opened = KelCaptureBackEndFactory(c.version).OpenDesktop(desktop, kScreen);
    ASSERT_TRUE(opened.backEnd);
    EXPECT_TRUE(opened.opened);
    EXPECT_EQ(opened.backEnd->Kind(), c.kind);
    EXPECT_EQ(opened.followsDisplay, c.followsDisplay);
    // Read while `opened` is still alive, so a DXGI back end in use is not counted as destroyed.
    // The first row thus expects 0, and the second 1 for the refused object.
    const KelCaptureFaults::Counters dxgi = KelCaptureFaults::Get(KelCaptureKind::kDXGI);
    EXPECT_EQ(dxgi.destroyed, c.dxgiDiscarded);
    EXPECT_EQ(dxgi.releases, c.dxgiDiscarded);  // a refused one is released before it goes
  }
}

// The use alone does not settle the kind: kArea gives a GDI copy for part of the screen but DXGI
// when the full-screen flag is set.
TEST_F(CaptureBackEndFactoryTest, WindowUsesOpenTheirBackEnd) {
  const HWND desktop = SimDesktop::kDesktopWindow;
  SimWindowConfig w;
  w.rect = kArea;
  const HWND window = KelPlatform::Sim().AddWindow(w);
  struct Case {
    const char* name;
    Use use;
    bool fullScreen;
    KelCaptureKind kind;
  } cases[] = {
      {"rect", Use::kRect, false, KelCaptureKind::kDXGI},
      {"by handle", Use::kByHandle, false, KelCaptureKind::kPrintWindow},
      {"area", Use::kArea, false, KelCaptureKind::kGDI},
      {"full-screen area", Use::kArea, true, KelCaptureKind::kDXGI},
  };
  const KelCaptureBackEndFactory factory(10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rectangle has to agree with the flag, so the full-screen row passes the screen's bounds
    // and the others the window's.
    const RECT rect = c.fullScreen ? kScreen : kArea;
    KelCaptureOpened opened = factory.OpenWindow(c.use, window, desktop, rect, c.fullScreen);
    ASSERT_TRUE(opened.backEnd);
    EXPECT_TRUE(opened.opened);
    EXPECT_EQ(opened.backEnd->Kind(), c.kind);
  }
}

TEST_F(CaptureBackEndFactoryTest, AFailedOpenKeepsTheBackEndAndTheExtendedScreenIsFlagged) {
  // A GDI copy that does not open stays: its passes produce nothing.
  KelCaptureFaults::FailInit(KelCaptureKind::kDXGI);
  // With both kinds refused there is nothing left to fall back on. The result still holds a GDI
  // object, so a caller learns of the failure from `opened`, not from a null pointer.
  KelCaptureFaults::FailInit(KelCaptureKind::kGDI);
  KelCaptureOpened failed =
      KelCaptureBackEndFactory(10).OpenDesktop(SimDesktop::kDesktopWindow, kScreen);
  ASSERT_TRUE(failed.backEnd);
  EXPECT_FALSE(failed.opened);
  EXPECT_EQ(failed.backEnd->Kind(), KelCaptureKind::kGDI);
  // The extended screen below is a GDI copy too, so no GDI refusal may be left over.
  KelCaptureFaults::Reset();

  KelCaptureOpened extend =
      KelCaptureBackEndFactory(10).OpenExtendScreen(SimDesktop::kDesktopWindow, kScreen);
  ASSERT_TRUE(extend.backEnd);
  EXPECT_TRUE(extend.opened);
  // Set although the back end is GDI, so followsDisplay can't be worked out from the kind.
  EXPECT_TRUE(extend.followsDisplay);
  EXPECT_EQ(extend.backEnd->Kind(), KelCaptureKind::kGDI);
  EXPECT_TRUE(extend.backEnd->ExtendScreen());
  EXPECT_EQ(extend.backEnd->MonitorName(), KelPlatform::Displays().GetMainMonitorName());
}

}  // namespace
