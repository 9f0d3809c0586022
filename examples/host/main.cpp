// An example host on the installed library's public headers alone: casts this PC's screen
// (PLATFORM "sim": the simulated one) to a receiver for SECONDS and prints what happened.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "kelcast/IKelMediaConnectionClient.h"
#include "kelcast/KelMediaStreamPlayClientBase.h"
#include "kelcast/KelPlatformChoice.h"
#include "kelcast/KelServices.h"
#include "kelcast/KelVersion.h"
#include "kelcast/message/DifferentProtocol.h"
#include "kelcast/message/MessageRegistry.h"

// The few socket names the two systems spell differently.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
constexpr int kNoSigPipe = 0;  // Winsock raises no SIGPIPE
constexpr int kShutdownBoth = SD_BOTH;
inline void CloseSocket(Socket s) { closesocket(s); }
#else
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>
using Socket = int;
constexpr Socket kNoSocket = -1;
constexpr int kNoSigPipe = MSG_NOSIGNAL;
constexpr int kShutdownBoth = SHUT_RDWR;
inline void CloseSocket(Socket s) { close(s); }
#endif

// The library's names live in namespace kelcast.
using kelcast::CreateKelMediaStreamPlayService;
using kelcast::DataBuffer;
using kelcast::DifferentProtocol;
using kelcast::IKelMediaConnectionClient;
using kelcast::IKelMediaStreamPlayService;
using kelcast::KelAddress;
using kelcast::KelMediaPlaySession;
using kelcast::KelMediaStreamPlayClientBase;
using kelcast::KelPlatformChoice;
namespace MessageGroup = kelcast::MessageGroup;
using kelcast::TcpConnection;
namespace SDK_FileTransport = kelcast::SDK_FileTransport;
namespace SDK_Message = kelcast::SDK_Message;

// The host owns the control connection; its reader hands casting messages to the service.
class Session : public KelMediaPlaySession, public TcpConnection {
 public:
  ~Session() override { Close(); }
  bool Connect(const char* ip, int port, IKelMediaStreamPlayService* service) {
    service_ = service;
    address_.sin_family = AF_INET;
    address_.sin_port = htons(static_cast<uint16_t>(port));
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ == kNoSocket || inet_pton(AF_INET, ip, &address_.sin_addr) != 1 ||
        connect(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0)
      return false;
    connected_ = true;
    reader_ = std::thread([this] { Read(); });
    return true;
  }
  void Close() override {
    if (fd_ != kNoSocket) shutdown(fd_, kShutdownBoth);  // wakes the reader from recv
    if (reader_.joinable()) reader_.join();
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (fd_ != kNoSocket) CloseSocket(fd_);
    fd_ = kNoSocket;
  }
  bool SendMessage(const std::shared_ptr<SDK_Message::MessageHeader>& message) override {
    std::shared_ptr<DataBuffer> bytes = DifferentProtocol::Serialize(message, true);
    std::lock_guard<std::mutex> lock(sendMutex_);  // a blocking send writes it whole
    if (!bytes || !connected_) return false;
    const int size = static_cast<int>(bytes->Size());
    return send(fd_, reinterpret_cast<const char*>(bytes->Data()), size, kNoSigPipe) == size &&
           ++sent_;
  }
  bool IsConnected() const override { return connected_; }
  TcpConnection* GetTcpConnection() override { return this; }
  std::string GetReceiverName() const override { return "example receiver"; }
  std::string GetPcIdentifier() const override { return "kelcast-example-host"; }
  int GetTouchProtocolVersion() const override { return 1; }
  bool GetReceiverAddress(KelAddress* a) const override {
    return a && (*a = GetClientAddr(), connected_);
  }
  unsigned GetSentCount() const override { return sent_; }
  unsigned GetReceivedCount() const override { return received_; }
  // This host does no file exchange.
  bool SendUploadRequest(const std::vector<SDK_FileTransport::FileAttr>&) override { return false; }
  bool EndUpload() override { return false; }
  bool AnswerDownloadOffer(int) override { return false; }
  bool EndDownload() override { return false; }
  std::string GetIP() const override {
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &address_.sin_addr, text, sizeof text) ? text : "";
  }
  KelAddress GetClientAddr() const override {
    KelAddress a;
    a.ipv4 = ntohl(address_.sin_addr.s_addr);
    a.port = ntohs(address_.sin_port);
    return a;
  }

 private:
  void Read() {
    uint8_t prefix[4];
    uint32_t length = 0;
    while (recv(fd_, reinterpret_cast<char*>(prefix), 4, MSG_WAITALL) == 4 &&
           DifferentProtocol::ReadFrameLength(prefix, length)) {
      std::vector<uint8_t> body(length);
      if (recv(fd_, reinterpret_cast<char*>(body.data()), static_cast<int>(length), MSG_WAITALL) !=
          static_cast<int>(length))
        break;
      auto message = DifferentProtocol::Parse(body.data(), body.size());
      ++received_;
      if (message && message->group == MessageGroup::kAVStream) service_->TryParse(message);
    }
    connected_ = false;
  }

  Socket fd_ = kNoSocket;
  sockaddr_in address_{};
  IKelMediaStreamPlayService* service_ = nullptr;  // set before the reader starts
  std::thread reader_;
  std::mutex sendMutex_;  // one message at a time on the socket
  std::atomic<bool> connected_{false};
  std::atomic<unsigned> sent_{0}, received_{0};
};

// Prints the casting events; main waits on it for the stream to be ready, lost or ended.
// Deriving from IKelMediaConnectionClient too opts in to hearing of lost media connections.
class Client : public KelMediaStreamPlayClientBase, public IKelMediaConnectionClient {
 public:
  void OnMediaConnectionLost(MediaStream stream, LossReason why) override {
    Note(std::string(stream == MEDIA_VIDEO ? "video" : "audio") + " connection lost: " +
             std::to_string(why),
         &lost_);
  }
  void OnStreamReady() override { Note("stream ready", &ready_); }
  void OnStartFailed(int why) override { Note("start failed: " + std::to_string(why), &ended_); }
  void OnStartRefused101() override { Note("start refused: 101", &ended_); }
  void OnStartRefused102() override { Note("start refused: 102", &ended_); }
  void OnStartRefused103() override { Note("start refused: 103", &ended_); }
  void OnStreamQuit(int why) override { Note("stream quit: " + std::to_string(why), &ended_); }
  void OnDisplaySizeChanged(int w, int h) override { std::printf("event: display %dx%d\n", w, h); }
  // Each waits at most `seconds`; true when the stream became ready / ended.
  bool WaitReady(int seconds) { return Wait(ready_, seconds) && !Wait(ended_, 0); }
  bool WaitEnded(int seconds) { return Wait(ended_, seconds); }
  // Waits up to `ms` for a loss or the end; true (and forgotten) when a media connection was lost.
  bool WaitLost(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return lost_ || ended_; });
    const bool lost = lost_ && !ended_;
    lost_ = ready_ = false;
    return lost;
  }

 private:
  void Note(const std::string& what, bool* flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::printf("event: %s\n", what.c_str());
    if (flag) *flag = true;
    changed_.notify_all();
  }
  bool Wait(const bool& flag, int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return flag || ended_; });
    return flag;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false, ended_ = false, lost_ = false;  // under mutex_
};

int main(int argc, char** argv) {
  if (argc < 3) return std::fprintf(stderr, "%s HOST PORT [SECONDS [PLATFORM]]\n", argv[0]), 2;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 2;
  if (!KelPlatformChoice::Choose(argc > 4 ? argv[4] : KelPlatformChoice::RealName())) return 1;
  std::printf("kelcast %s (built against %s)\n", kelcast_version(), KELCAST_VERSION_STRING);
#ifdef _WIN32
  WSADATA winsock;
  if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return std::fprintf(stderr, "no Winsock\n"), 1;
#endif
  Client client;
  Session session;  // outlives the service, which only borrows it
  auto service = CreateKelMediaStreamPlayService(&client, &session);
  if (!service || !session.Connect(argv[1], std::atoi(argv[2]), service.get()))
    return std::fprintf(stderr, "cannot connect to %s:%s\n", argv[1], argv[2]), 1;
  if (!service->Start(false, 1) || !client.WaitReady(10))
    return std::fprintf(stderr, "the receiver did not accept the cast\n"), 1;
  service->StartStream();
  // A lost media connection is rebuilt from this thread, never from the callback.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (!client.WaitLost(static_cast<int>(left.count()))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // a retry at most this often
    service->EndStream();
    service->ReConnectPlay();  // OnStreamReady comes from inside it
    service->StartStream();
  }
  const bool cut = client.WaitEnded(0), working = service->StreamWorking();
  std::printf("cast %s after %d s: %u messages sent, %u received\n",
              working ? "running" : "stopped", seconds, session.GetSentCount(),
              session.GetReceivedCount());
  service->EndStream();
  session.Close();  // the reader stops before the service goes
  return !cut && working ? 0 : 1;
}
