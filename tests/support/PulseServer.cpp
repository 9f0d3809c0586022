/*
 * Runs a private pulseaudio daemon in a fresh temporary folder. Start launches it, waits until its
 * socket accepts a connection, exports the environment and then waits until pactl gets an answer.
 * Stop ends the daemon and removes the folder, and the destructor calls it too.
 */
#include "support/PulseServer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace kelcast {

namespace {

// Connecting proves that the daemon is listening, which the mere presence of the socket's file
// would not.
bool CanConnect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copy stops one byte short of the zeroed array's end, so the path stays null-terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

bool PulseServer::Start(std::string& error) {
  char tmpl[] = "/tmp/kel-pulse-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error = "no temporary folder";
    return false;
  }
  // mkdtemp has replaced the X's in place, so tmpl now names the created folder. From here on Stop
  // has something to remove, also after a failed start.
  folder_ = tmpl;
  const std::string socketPath = folder_ + "/native";
  server_ = "unix:" + socketPath;
  const std::vector<std::string> env = {"PULSE_RUNTIME_PATH=" + folder_,
                                        "PULSE_STATE_PATH=" + folder_, "HOME=" + folder_,
                                        "PULSE_SERVER=" + server_};
  const bool started = process_.Start(
      {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
       "--use-pid-file=no", "-L",
       "module-native-protocol-unix socket=" + socketPath + " auth-anonymous=1", "-L",
       "module-null-sink sink_name=cast rate=44100 channels=2", "-L", "module-always-sink"},
      env, folder_ + "/pulseaudio.log");
  if (!started) {
    error = "pulseaudio cannot be started (is the pulseaudio package installed?)";
    return false;
  }
  // Both waits below share this deadline: if the socket takes 4 s to open, pactl has about 6 s
  // left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!CanConnect(socketPath)) {
    // A daemon that has already exited ends the wait at once instead of using up the deadline.
    if (!process_.Running() || std::chrono::steady_clock::now() > deadline) {
      error = "pulseaudio did not open its socket within 10 s (log: " + folder_ +
              "/pulseaudio.log)";
      process_.Stop();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Exported only once the socket answers; the daemon itself got its values through env.
  setenv("PULSE_RUNTIME_PATH", folder_.c_str(), 1);
  setenv("PULSE_STATE_PATH", folder_.c_str(), 1);
  setenv("PULSE_SERVER", server_.c_str(), 1);
  // The default sink is known once pactl sees it.
  while (Pactl({"get-default-sink"}) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      error = "pulseaudio answers no pactl within 10 s";
      process_.Stop();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void PulseServer::Stop() {
  // The daemon goes first, so that it is not still using the folder while that is removed.
  process_.Stop();
  // An empty folder_ means nothing was set up or it is already cleaned up, so the destructor may
  // follow an explicit Stop.
  if (!folder_.empty()) {
    unsetenv("PULSE_SERVER");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }
}

int PulseServer::Pactl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"pactl", "--server=" + server_};
  argv.insert(argv.end(), args.begin(), args.end());
  return TestProcess::Run(argv, 10000);
}

}  // namespace kelcast
