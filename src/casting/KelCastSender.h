// The casting service's way out to the receiver: it makes the control
// messages of the casting and session groups and hands them to the host's
// session, and reads the receiver's address from the session's connection.
//
// Owner: the service; the session is the host's and outlives it. Holds no
// state beyond the session pointer, so any thread may use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frame/Sequencer.h"
#include "frame/Singleton.h"
#include "kelcast/IKelMediaPlaySession.h"
#include "kelcast/message/MessageRegistry.h"
#include "platform/WinTypes.h"
#include "platform/net/WinSock.h"

namespace kelcast {

// The casting group's commands the service sends or handles.
namespace KelCastCommand {
constexpr int8_t kStartRequest = 2;
constexpr int8_t kStreamEnd = 3;
constexpr int8_t kDisplayDirection = 4;
constexpr int8_t kRatio = 7;
constexpr int8_t kPptStatus = 9;
constexpr int8_t kCtcpPort = 12;
constexpr int8_t kCastRequest = 101;
constexpr int8_t kStartAnswer = 102;
constexpr int8_t kStreamQuit = 103;
constexpr int8_t kDisplaySize = 105;
constexpr int8_t kTouchAnswer = 106;
constexpr int8_t kKeyboard = 108;
constexpr int8_t kPptOperate = 110;
constexpr int8_t kPreview = 111;
constexpr int8_t kRelease = 112;
constexpr int8_t kKeyFrame = 113;
}  // namespace KelCastCommand

class KelCastSender {
 public:
  explicit KelCastSender(KelMediaPlaySession* session) : m_session(session) {}

  // A new message of `group` and `command` with the next sequence number.
  template <typename T>
  static std::shared_ptr<T> Make(uint8_t group, uint8_t command) {
    auto message = std::make_shared<T>();
    message->group = group;
    message->command = command;
    message->sequence = Kel::Singleton<Sequencer>::GetInstance()->CreateSequence();
    return message;
  }

  // False (logged) without a session or when the session refuses it.
  bool Send(const std::shared_ptr<SDK_Message::MessageHeader>& message) const;

  KelMediaPlaySession* Session() const { return m_session; }
  // The receiver's address and IP; empty without a connection.
  sockaddr ReceiverAddress() const;
  std::string ReceiverIp() const;

 private:
  KelMediaPlaySession* const m_session;
};

}  // namespace kelcast
