#include "tools/cli/ReceiverCommand.h"

#include <csignal>
#include <cstdio>
#include <thread>

#include "frame/message/MessageText.h"
#include "tools/receiver/ReceiverEmulator.h"
#include "tools/receiver/ReverseScreenSource.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int ReceiverCommand::Run(uint16_t port) {
  ReceiverEmulator emulator;
  emulator.SetObserver([](const ReceiverEmulator::Message& m, bool incoming) {
    std::printf("%s %s\n", incoming ? "received" : "sent    ", MessageText::Describe(*m).c_str());
    std::fflush(stdout);
  });
  if (!emulator.Listen(port)) {
    std::fprintf(stderr, "kelcast receiver: cannot listen on port %u\n", port);
    return 1;
  }
  ReverseScreenSource reverseScreen;  // answers the reverse-screen request and casts its bars
  if (!reverseScreen.Attach(emulator)) std::fprintf(stderr, "kelcast receiver: no reverse screen\n");
  std::printf("receiver emulator listening on 127.0.0.1:%u (Ctrl-C stops)\n", emulator.Port());
  std::fflush(stdout);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  reverseScreen.Shutdown();
  emulator.Shutdown();
  return 0;
}
