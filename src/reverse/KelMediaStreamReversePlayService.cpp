/*
 * Runs the control side of a reverse screen session and owns its receive pipeline.
 * StartReverseScreen sends the request and arms a timer; the device's answer arrives through
 * TryParse, ends the wait and, if it accepts, makes ProcessRespStart build renderer, decoder and
 * receiver. The host then calls OnReverseScreenResp, which sends the start message and sets the
 * receiver's worker going. A quit or a -100 answer stops only the receiver, while Release takes
 * the whole pipeline down. The recursive lock_ guards the pipeline pointers and lets these methods
 * call one another while holding it.
 */
#include "reverse/KelMediaStreamReversePlayService.h"

#include <cstring>

#include "frame/KelLog.h"
#include "frame/Sequencer.h"
#include "frame/Singleton.h"
#include "kelcast/TcpConnection.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkDesktop.h"
#include "kelcast/message/SdkMessage.h"
#include "platform/display/DisplaySetting.h"
#include "platform/net/KelSockAddress.h"
#include "platform/system/KelConfigSys.h"
#include "receiving/KelMediaVideoReversePusher.h"
#include "receiving/KelVideoStreamDecoder.h"
#include "receiving/KelVideoStreamRenderer.h"
#include "reverse/TallyReport.h"

namespace kelcast {

namespace {
constexpr uint8_t kProtocolVersion = 70;
constexpr int8_t kCommandCancel = 5;
constexpr int8_t kCommandAnswer = 101;
constexpr int8_t kCommandQuit = 103;
constexpr int kResultAccepted = 1;
constexpr int kServerQuitReason = 3;

std::atomic<int64_t> g_requestTimeoutMs{KelMediaStreamReversePlayService::kRequestTimeoutMs};

uint32_t NextSequence() { return Kel::Singleton<Sequencer>::GetInstance()->CreateSequence(); }
}  // namespace

void KelMediaStreamReversePlayService::SetRequestTimeoutForTesting(int64_t milliseconds) {
  // Zero or a negative value restores the default of 15000 ms. The constructor reads the setting
  // once, so a service that exists keeps its own time-out.
  g_requestTimeoutMs.store(milliseconds > 0 ? milliseconds : kRequestTimeoutMs);
}

// The timer is only created here; StartReverseScreen arms it. Its callback holds a bare this, so
// the timer must not outlive the service.
KelMediaStreamReversePlayService::KelMediaStreamReversePlayService(IKelMediaStreamPlayClient* client,
                                                                   KelMediaPlaySession* session)
    : client_(client),
      session_(session),
      requestTimer_(std::make_unique<KelUtils::KelTimer>(g_requestTimeoutMs.load(),
                                                         [this] { OnStartRequestTimeout(); })) {}

KelMediaStreamReversePlayService::~KelMediaStreamReversePlayService() {
  Release();
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    tcpStatusCallback_ = nullptr;
    unitObserver_ = nullptr;
  }
  // The timer is destroyed outside lock_, so that a time-out callback whose host code needs the
  // lock is not blocked by this thread.
  requestTimer_.reset();
}

void KelMediaStreamReversePlayService::RegisterTcpStatusCallback(std::function<void()> callback) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  tcpStatusCallback_ = std::move(callback);
}

void KelMediaStreamReversePlayService::SetStreamUnitObserver(
    std::function<void(const uint8_t*, int, uint32_t, bool)> observer) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  unitObserver_ = std::move(observer);
}

bool KelMediaStreamReversePlayService::HasPipeline() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return receiver_ != nullptr && decoder_ && renderer_;
}

bool KelMediaStreamReversePlayService::ReceiverWorking() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return receiver_ != nullptr && receiver_->Working();
}

// Returns false without a session. The callers in this class ignore the result, so a message that
// cannot be sent does not stop their remaining steps.
bool KelMediaStreamReversePlayService::Send(const std::shared_ptr<SDK_Message::MessageHeader>& msg) {
  return session_ != nullptr && session_->SendMessage(msg);
}

void KelMediaStreamReversePlayService::StartReverseScreen() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  KEL_LOG(1) << "Start reverse screen";
  auto request = std::make_shared<SDK_Desktop::RDRequestMessage>();
  request->group = MessageGroup::kDesktop;
  request->command = 1;
  request->sequence = NextSequence();
  request->version = kProtocolVersion;
  DisplaySetting::GetReslution(request->screenWidth, request->screenHeight);
  try {
    Send(request);
    KelConfigSys::SetScreensAver(true);
    KEL_LOG(1) << "set SystemParametersInfo";
  } catch (...) {
    // Nothing of a failed send or setting may leave the library.
  }
  // Reached even when the send failed or threw: the timer is armed either way, so a request that
  // never left is reported to the host as a time-out.
  requestPending_.store(true);
  requestTimer_->Start();  // already armed by an earlier request: keeps its deadline
}

// Runs as the timer's callback and takes no lock_, since OnAnswer may be waiting for it to finish.
void KelMediaStreamReversePlayService::OnStartRequestTimeout() {
  KEL_LOG(1) << "Request timeout";
  requestPending_.store(false);
  requestTimer_->Stop();
  if (client_) client_->OnStartFailed(1);
}

void KelMediaStreamReversePlayService::TryParse(const std::shared_ptr<SDK_Message::MessageHeader>& msg) {
  if (!msg) return;
  // The signed cast turns command bytes above 127 into negative values, which match no case and
  // are ignored.
  switch (static_cast<int8_t>(msg->command)) {
    case kCommandCancel:
      KEL_LOG(1) << "Receice cancle mark state";
      // A cancel is only passed on to the host; the pipeline and the request timer stay as they
      // are.
      if (client_) client_->OnCancelled(101);
      break;
    case kCommandAnswer:
      OnAnswer(msg);
      break;
    case kCommandQuit:
      OnQuit(msg);
      break;
    default:
      break;
  }
}

void KelMediaStreamReversePlayService::OnAnswer(const std::shared_ptr<SDK_Message::MessageHeader>& msg) {
  auto answer = std::dynamic_pointer_cast<SDK_Desktop::RDResponseMessage>(msg);
  // A message with the answer's command but another type is dropped before the timer is touched,
  // so the wait for a real answer goes on.
  if (!answer) return;
  // The answer ends the wait, whatever it says. Not under lock_: a running
  // time-out callback is waited for here.
  requestPending_.store(false);
  requestTimer_->Stop();
  KEL_LOG(1) << "Receice ResultType:" << answer->result << ",FailReason:" << answer->failReason;
  switch (answer->result) {
    case kResultAccepted: {
      // Under the lock, unlike the check-then-build of a plain reading: a
      // StopReverseScreen racing this answer must not free the receiver
      // between the check and its use.
      std::lock_guard<std::recursive_mutex> lock(lock_);
      // A repeated acceptance while the receiver's worker runs must not tear down a live stream.
      // If a receiver exists but its worker does not run, the pipeline is built afresh below.
      if (receiver_ && receiver_->Working()) {
        KEL_LOG(1) << "Receice remote more cmd, screen width:" << answer->width
                   << ",height:" << answer->height;
        return;
      }
      // The pipeline has to exist before the host learns the size, because the host replies with
      // OnReverseScreenResp, which starts receiver_. As the lock is recursive, the host may do so
      // from inside the callback on this thread.
      ProcessRespStart(answer->port, answer->width, answer->height);
      if (client_) client_->OnReverseScreenSize(answer->width, answer->height);
      KEL_LOG(1) << "Receice remote screen width:" << answer->width << ",height:" << answer->height;
      return;
    }
    case -101:
      if (client_) client_->OnStartRefused101();
      return;
    case -100: {
      TallyReport::MirrorDesktopSyncFailure();
      if (client_) client_->OnStartFailed(1);
      {
        // The inner scope drops this method's lock before OnReverseStreamClosed. Decoder and
        // renderer stay until the next Release.
        std::lock_guard<std::recursive_mutex> lock(lock_);
        StopReceiverLocked();
      }
      if (client_) client_->OnReverseStreamClosed();
      return;
    }
    case -102:
      if (client_) client_->OnStartRefused102();
      return;
    default:
      KEL_LOG(1) << "Failed to start reverse screen. " << answer->failReason;
      return;
  }
}

void KelMediaStreamReversePlayService::OnQuit(const std::shared_ptr<SDK_Message::MessageHeader>& msg) {
  KEL_LOG(1) << "Receice remote quit respone";
  auto quit = std::dynamic_pointer_cast<SDK_Message::CloseResponseMessage>(msg);
  if (!quit) return;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Only the receiver is stopped; the pipeline objects remain until StopReverseScreen, a new
    // accepted answer or the destructor releases them.
    StopReceiverLocked();
  }
  // Reason 3 gives the host two callbacks, the closed stream first and then the quit; any other
  // reason gives only the quit.
  if (quit->reason == kServerQuitReason) {
    KEL_LOG(1) << "Server quit";
    if (client_) client_->OnReverseStreamClosed();
  }
  if (client_) client_->OnReverseScreenQuit();
}

// Stops the receiver but keeps the object and the pointer, because deleting it is left to Release.
// Does nothing without a receiver.
void KelMediaStreamReversePlayService::StopReceiverLocked() {
  if (!receiver_) return;
  receiver_->Release();
  receiver_->Stop();
  receiver_->StopWorking();
}

// Builds the pipeline from its far end, so that each stage has its consumer when it is created:
// the decoder is given the renderer, the receiver the decoder. The previous pipeline is released
// first. The size is not used here; OnAnswer passes it to the host.
void KelMediaStreamReversePlayService::ProcessRespStart(int port, int /*width*/, int /*height*/) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Release();
  renderer_ = std::make_shared<KelVideoStreamRenderer>();
  renderer_->SetClient(client_);
  renderer_->Start();
  decoder_ = std::make_shared<KelVideoStreamDecoder>(renderer_);
  // Handed over before Start, so the observer is in place when the decoder's thread begins.
  decoder_->SetUnitObserver(unitObserver_);
  decoder_->Start();

  sockaddr clientAddress{};
  std::string ip;
  // Without a session or a connection the address stays zeroed and the IP empty, and the receiver
  // is still built with them.
  if (TcpConnection* connection = session_ ? session_->GetTcpConnection() : nullptr) {
    clientAddress = KelSockAddress::ToSockaddr(connection->GetClientAddr());
    ip = connection->GetIP();
  }
  // The receiver gets only a weak reference, so it does not keep the decoder alive and Release can
  // drop the decoder while the receiver still exists.
  std::weak_ptr<KelMediaVideoReversePusher::ChunkListener> chunks = decoder_;
  receiver_ = new KelMediaVideoReversePusher(static_cast<unsigned short>(port), clientAddress, ip,
                                             client_, chunks);
  // Copied in before the connection is made, so it is already set when ConnectReverseServer runs.
  receiver_->tcpStatusCallback = tcpStatusCallback_;
  receiver_->ConnectReverseServer();
  KEL_LOG(1) << "Start reverse screen SUCCESS";
}

void KelMediaStreamReversePlayService::OnReverseScreenResp(std::string ip, int port) {
  auto start = std::make_shared<SDK_Desktop::CastStartMessage>();
  start->group = MessageGroup::kDesktop;
  start->command = 2;
  start->sequence = NextSequence();
  start->version = kProtocolVersion;
  start->ip = ip;
  start->port = port;
  Send(start);
  KEL_LOG(1) << "Send start reverse screen,ip:" << ip << ",port:" << port;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // After a stop there is no receiver; the message above is still sent, but nothing is started.
  if (receiver_) receiver_->Start();
}

void KelMediaStreamReversePlayService::StopReverseScreen() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Without a session both notices are skipped, and Release alone stops the stages.
  if (session_) {
    KEL_LOG(1) << "Stop reverse screen";
    auto stopControl = std::make_shared<SDK_Message::MessageHeader>();
    stopControl->group = MessageGroup::kControl;
    stopControl->command = 2;
    stopControl->sequence = NextSequence();
    Send(stopControl);
    // This notice carries the header's own sequence value, not a fresh one.
    auto stopDesktop = std::make_shared<SDK_Message::MessageHeader>();
    stopDesktop->group = MessageGroup::kDesktop;
    stopDesktop->command = 3;
    Send(stopDesktop);
    StopReceiverLocked();
  }
  Release();
}

void KelMediaStreamReversePlayService::SetRendererData(int width, int height, unsigned char** planes,
                                                       int* strides) {
  if (client_) client_->OnRenderFrame(width, height, planes, strides);
}

// Stops the stages in the direction of the data: first the receiver, which feeds the decoder, then
// the decoder, which feeds the renderer, then the renderer. The receiver is deleted last. Pointers
// are cleared on the way, so a second call or a call without a pipeline does nothing.
void KelMediaStreamReversePlayService::Release() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (receiver_) receiver_->Stop();
  if (decoder_) {
    decoder_->StopWorking();
    decoder_->Stop();
    decoder_.reset();
  }
  if (renderer_) {
    renderer_->Stop();
    renderer_.reset();
  }
  if (receiver_) {
    delete receiver_;
    receiver_ = nullptr;
  }
}

}  // namespace kelcast
