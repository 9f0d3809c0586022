/*
 * Passes control messages to the host's session and reads the receiver's address from that
 * session's TCP connection, checking each pointer first so that a missing one gives false, a
 * zeroed address or an empty string.
 */
#include "casting/KelCastSender.h"

#include "frame/KelLog.h"
#include "kelcast/TcpConnection.h"
#include "kelcast/message/SdkMessage.h"
#include "platform/net/KelSockAddress.h"

namespace kelcast {

bool KelCastSender::Send(const std::shared_ptr<SDK_Message::MessageHeader>& message) const {
  if (!m_session) return false;
  if (!m_session->SendMessage(message)) {
    // Reads the command from the message, so callers must not pass null.
    KEL_LOG(2) << "sending command " << int(message->command) << " failed";
    return false;
  }
  return true;
}

sockaddr KelCastSender::ReceiverAddress() const {
  sockaddr address{};
  TcpConnection* connection = m_session ? m_session->GetTcpConnection() : nullptr;
  if (connection) address = KelSockAddress::ToSockaddr(connection->GetClientAddr());
  return address;
}

std::string KelCastSender::ReceiverIp() const {
  TcpConnection* connection = m_session ? m_session->GetTcpConnection() : nullptr;
  return connection ? connection->GetIP() : std::string();
}

}  // namespace kelcast
