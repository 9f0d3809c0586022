// The reference host's session: one TCP control connection to a receiver.
//
// Threads: the session's own receiving thread reads frames and hands every
// message to the handlers registered for its group (codes repeat across
// groups, so a service only ever sees the groups it is registered for). Any
// thread may send; writes are serialised by sendMutex_. Handlers run on the
// receiving thread and must not call Disconnect (it joins that thread).
//
// Loss: when the connection ends without a Disconnect (the receiver closed or
// reset it, or sent a frame that breaks the stream), the receiving thread
// closes the socket at once and then calls the loss handler, with no lock
// held. The handler must not call Disconnect or Connect (they join that
// thread); it records and signals, and the owner reconnects from its thread.
//
// Stop: Disconnect shuts the socket down, which wakes the receiving thread
// from recv and any sender from send at once, then joins the receiving thread.
// The connection object lives until the next Connect or the destructor, so a
// GetTcpConnection pointer stays valid for the life of the connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame/Thread.h"
#include "host/ControlFrameCodec.h"
#include "host/KelTcpConnection.h"
#include "kelcast/IKelMediaPlaySession.h"
#include "platform/net/SocketWakeup.h"

namespace kelcast {

class KelHostSession : public KelMediaPlaySession, public Thread {
 public:
  using Handler = std::function<void(const std::shared_ptr<SDK_Message::MessageHeader>&)>;
  enum class Loss {
    kClosed,  // the receiver closed the connection
    kReset,   // the connection failed (reset, error)
    kBroken,  // the receiver sent a frame that cannot be read
  };
  using LossHandler = std::function<void(Loss)>;

  // FileTransportControlMsg::command values the host sends.
  static constexpr int kEndUpload = 1;
  static constexpr int kEndDownload = 2;

  KelHostSession();
  ~KelHostSession() override;

  // Connects to ip:port within timeoutMs and starts the receiving thread.
  bool Connect(const std::string& ip, uint16_t port, int timeoutMs = 3000);
  void Disconnect();

  // Every message of `group` goes to `handler` (several handlers per group are fine).
  void RegisterGroupHandler(uint8_t group, Handler handler);
  // Called for messages of groups nobody registered (after the drop is logged).
  void SetUnroutedHandler(Handler handler);
  // Called once per connection that ends by itself (see Loss above).
  void SetLossHandler(LossHandler handler);
  // Sees every message once it is on the wire, on the sending thread, with
  // the send lock held (it must not send). Set before Connect.
  void SetSentObserver(Handler observer) { sentObserver_ = std::move(observer); }

  // IKelMediaPlaySession
  bool IsConnected() const override { return connected_.load(); }
  TcpConnection* GetTcpConnection() override { return connection_.get(); }
  std::string GetReceiverName() const override;
  bool SendMessage(const std::shared_ptr<SDK_Message::MessageHeader>& message) override;
  std::string GetPcIdentifier() const override;
  void Close() override { Disconnect(); }
  int GetTouchProtocolVersion() const override;
  bool GetReceiverAddress(KelAddress* address) const override;
  unsigned GetSentCount() const override { return sent_.load(); }
  unsigned GetReceivedCount() const override { return received_.load(); }
  bool SendUploadRequest(const std::vector<SDK_FileTransport::FileAttr>& files) override;
  bool EndUpload() override;
  bool AnswerDownloadOffer(int answer) override;
  bool EndDownload() override;

  void SetReceiverName(const std::string& name);

 private:
  void WorkingFunc() override;
  void StopBlocking() override;
  void Route(const std::shared_ptr<SDK_Message::MessageHeader>& message);
  bool SendTransportControl(int command);

  // Replaced by Connect (host thread) under sendMutex_; its descriptor is
  // closed only under sendMutex_, so a sender never writes to a reused number.
  std::unique_ptr<KelTcpConnection> connection_;
  std::atomic<bool> connected_{false};
  // The socket is non-blocking: a sender waits for room in short steps and
  // gives up once sendStop_ is set (a disconnect or a lost connection), and
  // the receiving thread waits for bytes or wakeup_. A shutdown alone wakes
  // neither wait on every system.
  std::atomic<bool> sendStop_{false};
  SocketWakeup wakeup_;
  mutable std::mutex sendMutex_;                  // serialises writes on the socket
  mutable std::mutex handlersMutex_;              // guards handlers_, unrouted_, lossHandler_, receiverName_
  std::map<uint8_t, std::vector<Handler>> handlers_;
  Handler unrouted_;
  LossHandler lossHandler_;
  Handler sentObserver_;  // written before Connect, read by senders
  std::string receiverName_;
  std::atomic<unsigned> sent_{0};
  std::atomic<unsigned> received_{0};
};

}  // namespace kelcast
