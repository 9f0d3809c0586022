// The BYOD microphone offered to local programs through PulseAudio: the test
// starts its own server (by pid), the client makes the source when the
// microphone starts, parecord records the device's tone from it, and the
// source is gone once the microphone stops.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "byod/ByodClient.h"
#include "host/KelHostSession.h"
#include "kelcast/message/MessageRegistry.h"
#include "platform/KelRealPlatform.h"
#include "support/PatternReader.h"
#include "platform/audio/KelVirtualMicrophoneFactory.h"
#include "tests/audio/SignalAnalysis.h"
#include "tests/byod/ByodTestSupport.h"
#include "tools/receiver/ByodDevice.h"
#include "tools/receiver/ReceiverEmulator.h"

using namespace kelcast;

// Drives a real PulseAudio server, a recorder and the BYOD client from one process and checks what
// reaches a local program. PulseServer exports its socket through environment variables, and
// pactl, parecord and the client's own microphone code find the server that way, so the server has
// to be up before the microphone starts. Spawned programs get this process's environment through
// the variable declared here. The second test runs without that server, pointing the same
// environment variable at a socket that does not exist.
extern char** environ;

namespace {

bool HaveProgram(const char* path) { return ::access(path, X_OK) == 0; }

// The first argument is used as a path, with no PATH search. The argv entries point into args,
// which outlives the call. Failure gives -1, which End ignores.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void End(pid_t pid, int signal) {
  // Zero or a negative pid would make kill signal a process group or, for -1, every process it may
  // reach.
  if (pid <= 0) return;
  ::kill(pid, signal);
  // Waiting reaps the child and means it has really exited when End returns.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// The command runs through a shell, so redirections work. A failed popen gives an empty string,
// just like a command that prints nothing.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, f)) out += line;
    ::pclose(f);
  }
  return out;
}

// Runs parecord on `source` (raw, 48 kHz stereo, to its standard output)
// until `samples` samples came or timeoutMs passed; ends it by its pid.
std::vector<int16_t> Record(const std::string& source, size_t samples, int timeoutMs) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child writes to the pipe as its standard output. The parent closes its own write end after
  // the spawn, otherwise read would never report end of file once parecord exits.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const char* argv[] = {"/usr/bin/parecord", "-d", source.c_str(), "--raw", "--format=s16le",
                        "--rate=48000", "--channels=2", "--latency-msec=20", nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::vector<uint8_t> bytes;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Samples count both channels and take two bytes each: two seconds of stereo is 192000 samples,
  // or 384000 bytes. The last chunk may overshoot that.
  while (spawned == 0 && bytes.size() < samples * 2 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // The short poll lets the loop look at the deadline again even when no audio arrives.
    if (::poll(&p, 1, 100) <= 0) continue;
    uint8_t chunk[8192];
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fds[0]);
  if (spawned == 0) End(pid, SIGTERM);
  // Integer division drops an odd last byte, so the copy below stays within both buffers.
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

// A PulseAudio server of the test's own, on a socket in a temporary folder.
class PulseServer {
 public:
  bool Start() {
    // mkdtemp writes the final name into this array, so it must be writable.
    char dir[] = "/tmp/kelcast-pulse-XXXXXX";
    if (!::mkdtemp(dir)) return false;
    dir_ = dir;
    ::setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
    ::setenv("PULSE_STATE_PATH", dir_.c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
    // Staying in the foreground keeps pid_ the server's own pid. With -n no default script is
    // loaded, leaving just the modules named here.
    pid_ = Spawn({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                  "--disallow-exit", "--use-pid-file=no", "-L",
                  "module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1", "-L",
                  "module-always-sink"});
    if (pid_ <= 0) return false;
    // Up to 100 tries with 50 ms pauses, since the socket appears some time after the spawn.
    for (int i = 0; i < 100; ++i) {
      if (Output("/usr/bin/pactl info 2>/dev/null").find("Server Name") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  ~PulseServer() {
    // End waits for the server to exit, so its folder is not removed under it.
    End(pid_, SIGTERM);
    ::unsetenv("PULSE_SERVER");
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  const std::string& Dir() const { return dir_; }

 private:
  pid_t pid_ = -1;
  std::string dir_;
};

TEST(VirtualMicrophone, ParecordHearsTheDevicesToneAndTheSourceGoesWithTheMicrophone) {
  if (!HaveProgram("/usr/bin/pulseaudio") || !HaveProgram("/usr/bin/parecord"))
    GTEST_SKIP() << "pulseaudio or parecord is not installed";
  if (!KelRealPlatform::CreateVirtualMicrophone()) GTEST_SKIP() << "this build has no PulseAudio back end";
  PulseServer server;
  // Declared before the client objects, the server is destroyed after them.
  ASSERT_TRUE(server.Start());
  KelConfigStore::Instance().Set(KelConfigKeys::kVirtualMicrophone, "pulseaudio");
  ASSERT_EQ(KelVirtualMicrophoneFactory::Current(), KelVirtualMicrophoneFactory::Kind::kPulseAudio);
  byod_test::Drivers drivers;
  ReceiverEmulator emulator;
  ByodDevice device;
  KelHostSession session;
  RecordingHostClient client{ReadPatternPicture};
  ASSERT_TRUE(emulator.Listen());
  ASSERT_TRUE(device.Attach(emulator));
  ASSERT_TRUE(session.Connect("127.0.0.1", emulator.Port()));
  {
    // The handler below holds byod by reference, so the session is disconnected before this block
    // ends.
    ByodClient byod(&client, &session);
    session.RegisterGroupHandler(MessageGroup::kByod, [&](const std::shared_ptr<SDK_Message::MessageHeader>& m) {
      byod.TryParse(m);
    });
    const SDK_Byod::ByodDeviceInfo microphone = device.Devices().back();
    const std::string source = ByodClient::VirtualMicrophoneName(microphone.deviceName);
    byod.ByodStart(false, false, microphone);
    ASSERT_TRUE(client.WaitForEvent("OnByodStreamState(0,1)"));
    EXPECT_NE(Output("/usr/bin/pactl list short sources").find(source), std::string::npos);

    // Two seconds of what parecord records from the source, read from its output.
    const std::vector<int16_t> pcm = Record(source, 2 * 48000 * 2, 10000);
    // 48000 interleaved samples are 24000 stereo frames, half a second at 48 kHz.
    ASSERT_GT(pcm.size(), 48000u) << "less than half a second recorded";
    const auto left = SignalAnalysis::Channel(pcm, 2, 0, pcm.size() / 4);
    EXPECT_GT(SignalAnalysis::Rms(left), 0.05);
    EXPECT_NEAR(SignalAnalysis::DominantFrequency(left, 48000), 1000.0, 5.0);

    byod.ByodStop(false, 1);
    // There is no wait here: the source must be gone by the time ByodStop returns.
    EXPECT_EQ(Output("/usr/bin/pactl list short sources").find(source), std::string::npos);
    EXPECT_EQ(Output("/usr/bin/pactl list short modules").find(source + "_feed"), std::string::npos);
    session.Disconnect();
  }
  // The settings store is shared by the whole process, so the choice must not carry over into
  // later tests.
  KelConfigStore::Instance().Set(KelConfigKeys::kVirtualMicrophone, "");
  device.Shutdown();
  emulator.Shutdown();
}

// Chosen but with no server: a logged failure, and the driver path still works.
TEST(VirtualMicrophone, NoServerIsALoggedFailure) {
  auto microphone = KelRealPlatform::CreateVirtualMicrophone();
  if (!microphone) GTEST_SKIP() << "this build has no PulseAudio back end";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/kelcast/native", 1);
  EXPECT_FALSE(microphone->Start("kelcast_byod_test", "test"));
  // Writing after a failed Start must report failure too.
  EXPECT_FALSE(microphone->Write("abcd", 4));
  ::unsetenv("PULSE_SERVER");
  EXPECT_FALSE(microphone->Start("bad name;", "x"));
}

}  // namespace
