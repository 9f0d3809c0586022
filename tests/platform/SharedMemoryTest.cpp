/*
 * Checks named shared memory and named mutexes: how names are mapped, that a second mapping of a
 * name sees the same bytes, and that a held mutex makes another thread or process wait until its
 * timeout. The fixture puts the process id into the names and unlinks both objects around each of
 * its tests, so Open starts from nothing. The cross-process tests fork a child that opens the
 * objects by name and reports through its exit code. The last test uses no fixture and drives
 * KelConfigSys and ExtendScreenMonitor against the simulated desktop.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "frame/config/KelConfigStore.h"
#include "platform/KelPlatform.h"
#include "platform/display/ExtendScreenMonitor.h"
#include "platform/shm/KelNamedMutex.h"
#include "platform/shm/KelPosixName.h"
#include "platform/shm/KelSharedMemory.h"
#include "platform/sim/SimDesktop.h"
#include "platform/system/KelConfigSys.h"

using namespace kelcast;

namespace {

#ifndef _WIN32
// Runs `body` in a forked child and returns its exit code (-1 when it died).
template <typename F>
int InChild(F body) {
  const pid_t pid = ::fork();
  // _exit ends the child here, so it neither returns into the test runner nor flushes stdio
  // buffers copied from the parent.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

class SharedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names carry the process id so that parallel runs do not share objects. A forked child
    // inherits this namespace, set before the fork, and so maps the names as its parent does.
    KelPosixName::SetNamespace("t" + std::to_string(::getpid()));
    // A leftover object would break the tests that first expect Open to return nullptr.
    KelSharedMemory::Unlink(kMem);
    KelNamedMutex::Unlink(kMutex);
  }
  void TearDown() override {
    KelSharedMemory::Unlink(kMem);
    KelNamedMutex::Unlink(kMutex);
  }
  static constexpr const char* kMem = "ShareMemory_QZL_Extend";
  static constexpr const char* kMutex = "__QZL_Extend_MUTEX__";
};

TEST_F(SharedMemoryTest, NamesBecomeValidPosixNames) {
  // Replaces the fixture's namespace; an empty one adds nothing between "/kelcast." and the name.
  KelPosixName::SetNamespace("");
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"ShareMemory_QZL_Extend", "/kelcast.ShareMemory_QZL_Extend"},
      {"__QZL_Extend_MUTEX__", "/kelcast.__QZL_Extend_MUTEX__"},
      {"Global\\a/b c", "/kelcast.Global_a_b_c"},
      {"", "/kelcast."},
  };
  for (const auto& c : cases) EXPECT_EQ(KelPosixName::Map(c.in), c.out) << c.in;
  // Long names are cut to 200 characters after the 9 of the prefix, so 500 give a size of 209.
  EXPECT_EQ(KelPosixName::Map(std::string(500, 'x')).size(), std::string("/kelcast.").size() + 200);
  // The one non-ASCII wide character becomes one underscore, not one for each UTF-8 byte.
  EXPECT_EQ(KelPosixName::Map(std::wstring(L"A\u00e9B")), "/kelcast.A_B");
  // The namespace is cleaned like a name and set off by a dot: "ns/1" gives "ns_1.".
  KelPosixName::SetNamespace("ns/1");
  EXPECT_EQ(KelPosixName::Map("x"), "/kelcast.ns_1.x");
}

// Within one process, on every system: a second mapping of the name sees the
// bytes, and a held mutex keeps another thread out until its deadline.
TEST_F(SharedMemoryTest, TwoMappingsShareTheBytesAndTheMutexHoldsAnotherThreadOff) {
  // Open must not create: both names are still absent here.
  EXPECT_EQ(KelSharedMemory::Open(kMem), nullptr);
  EXPECT_EQ(KelNamedMutex::Open(kMutex), nullptr);
  auto mem = KelSharedMemory::Create(kMem, 4096);
  auto view = KelSharedMemory::Open(kMem);
  ASSERT_NE(mem, nullptr);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Size(), 4096u);
  // The last byte being zero shows that the full size is mapped and starts cleared.
  EXPECT_EQ(view->Data()[4095], 0);
  std::strcpy(reinterpret_cast<char*>(mem->Data()), "through the first");
  EXPECT_STREQ(reinterpret_cast<char*>(view->Data()), "through the first");

  auto mutex = KelNamedMutex::Create(kMutex);
  auto other = KelNamedMutex::Open(kMutex);
  ASSERT_NE(mutex, nullptr);
  ASSERT_NE(other, nullptr);
  // Tries the lock on a fresh thread and joins it before reading got, so got needs no
  // synchronisation. A successful try unlocks at once and leaves the mutex free for the next step.
  auto lockOnAnotherThread = [&](int timeoutMs) {
    bool got = false;
    std::thread t([&] {
      got = other->Lock(timeoutMs);
      if (got) other->Unlock();
    });
    t.join();
    return got;
  };
  ASSERT_TRUE(mutex->Lock(1000));
  EXPECT_FALSE(lockOnAnotherThread(100));
  mutex->Unlock();
  EXPECT_TRUE(lockOnAnotherThread(1000));
}

#ifndef _WIN32
TEST_F(SharedMemoryTest, AnotherProcessSeesTheTextAndTheMutex) {
  EXPECT_EQ(KelSharedMemory::Open(kMem), nullptr);
  auto mem = KelSharedMemory::Create(kMem, 4096);
  auto mutex = KelNamedMutex::Create(kMutex);
  ASSERT_NE(mem, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(mem->Data()[0], 0);

  // The child writes under the mutex through its own mapping.
  EXPECT_EQ(InChild([] {
              // The child opens the objects by name instead of using the inherited ones. Its exit
              // code tells the steps apart: 1 for a failed open or wrong size, 2 for a lock
              // timeout, 0 for success.
              auto m = KelSharedMemory::Open(kMem);
              auto x = KelNamedMutex::Open(kMutex);
              if (!m || !x || m->Size() != 4096) return 1;
              if (!x->Lock(2000)) return 2;
              std::strcpy(reinterpret_cast<char*>(m->Data()), "from the child");
              x->Unlock();
              return 0;
            }),
            0);
  EXPECT_STREQ(reinterpret_cast<char*>(mem->Data()), "from the child");

  // Held by us, the child's wait ends at its deadline.
  ASSERT_TRUE(mutex->Lock(1000));
  EXPECT_EQ(InChild([] {
              auto x = KelNamedMutex::Open(kMutex);
              if (!x) return 1;
              // Getting the lock is the failure here, so 0 means that the wait timed out.
              return x->Lock(100) ? 2 : 0;
            }),
            0);
  mutex->Unlock();
  // The child's timed-out wait and exit must leave the mutex usable for the parent.
  ASSERT_TRUE(mutex->Lock(1000));
  mutex->Unlock();
}

TEST_F(SharedMemoryTest, ShareDataItemsAreNamedObjects) {
  wchar_t name[] = L"ApplicationWindowRectLeft";
  void* handle = KelConfigSys::CreateShareData(name);
  ASSERT_NE(handle, nullptr);
  // Asking again for a live item returns the same handle, not a second object.
  EXPECT_EQ(KelConfigSys::CreateShareData(name), handle);
  char text[] = "-1";
  KelConfigSys::SetShareData(handle, text);
  EXPECT_EQ(InChild([] {
              auto m = KelSharedMemory::Open("ApplicationWindowRectLeft");
              return m && std::strcmp(reinterpret_cast<char*>(m->Data()), "-1") == 0 ? 0 : 1;
            }),
            0);
  std::string longText(200, '7');
  KelConfigSys::SetShareData(handle, &longText[0]);
  auto m = KelSharedMemory::Open("ApplicationWindowRectLeft");
  ASSERT_NE(m, nullptr);
  // The 200 characters are cut to kShareDataSize - 1, which leaves the last byte for the
  // terminating zero.
  EXPECT_EQ(std::strlen(reinterpret_cast<char*>(m->Data())), KelConfigSys::kShareDataSize - 1);
  KelConfigSys::SetShareData(nullptr, text);  // ignored

  // Someone removed the name: the item is made anew and readable again.
  KelSharedMemory::Unlink("ApplicationWindowRectLeft");
  void* again = KelConfigSys::CreateShareData(name);
  ASSERT_NE(again, nullptr);
  KelConfigSys::SetShareData(again, text);
  auto fresh = KelSharedMemory::Open("ApplicationWindowRectLeft");
  ASSERT_NE(fresh, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(fresh->Data()), "-1");
  // Unlinking removes only the name, so memory that is still mapped stays writable; this write
  // must simply not crash.
  KelConfigSys::SetShareData(handle, text);  // the old handle still works
  // TearDown unlinks only kMem and kMutex, so the test has to remove this item itself.
  KelSharedMemory::Unlink("ApplicationWindowRectLeft");
}
#endif

TEST(KelConfigSysTest, SettingsProcessesAndScreens) {
  // Without a fixture, the simulator and the configuration store are reset by hand, here and at
  // the end, because both outlive the test.
  KelPlatform::UseSim();
  SimDesktop& sim = KelPlatform::Sim();
  sim.Reset();
  KelConfigStore::Instance().Reset();

  EXPECT_EQ(KelConfigSys::GetExtendScreenVaule(), 0);
  EXPECT_EQ(KelConfigSys::GetHDMode(), L"AUTO");
  EXPECT_FALSE(KelConfigSys::IsDebugTest());
  KelConfigStore::Instance().Set("HDMode", "UHD");
  KelConfigStore::Instance().Set("DebugTest", "1");
  EXPECT_EQ(KelConfigSys::GetHDMode(), L"UHD");
  EXPECT_TRUE(KelConfigSys::IsDebugTest());
  KelConfigSys::SetExtendScreen(true, 77);
  EXPECT_GT(KelConfigSys::GetExtendScreenVaule(), 0);
  KelConfigSys::SetExtendScreen(false, 77);
  EXPECT_EQ(KelConfigSys::GetExtendScreenVaule(), 0);

  EXPECT_TRUE(KelConfigSys::StartExtendScreenExe());
  EXPECT_EQ(KelConfigSys::GetProcessCount(KelConfigSys::kExtendScreenExe), 1);
  KelConfigSys::CloseExtendScreenExe();
  EXPECT_EQ(KelConfigSys::GetProcessCount(KelConfigSys::kExtendScreenExe), 0);
  EXPECT_EQ(KelConfigSys::GetProcessCount(nullptr), 0);

  // The extended screen is the attached "Sharing Monitor".
  ExtendScreenMonitor monitor;
  // Argument 2 asks for the extended screen and 1 for the primary. With no sharing monitor
  // attached the answer is an empty rectangle.
  EXPECT_EQ(monitor.GetPrimaryOrExtendScreenResolution(2), RECT{});
  EXPECT_EQ(monitor.GetPrimaryOrExtendScreenResolution(1), (RECT{0, 0, 1920, 1080}));
  SimMonitorConfig sharing;
  sharing.name = L"\\\\.\\DISPLAY9";
  sharing.deviceString = L"Sharing Monitor";
  sharing.deviceId = L"root\\wvmd";
  sharing.stateFlags = kDisplayAttachedToDesktop;
  // Position 1920,0 and size 1280 x 720 become the rectangle checked below: right edge 1920 + 1280
  // = 3200, bottom 720.
  sharing.mode = {1920, 0, 1280, 720, 0};
  sim.AddMonitor(sharing);
  EXPECT_EQ(monitor.GetPrimaryOrExtendScreenResolution(2), (RECT{1920, 0, 3200, 720}));
  EXPECT_EQ(monitor.GetSystemVersion(), 10);
  KelConfigStore::Instance().Reset();
  sim.Reset();
}

}  // namespace
