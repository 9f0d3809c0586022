#include "casting/KelCastSender.h"

#include "frame/KelLog.h"
#include "frame/TcpConnection.h"
#include "frame/message/SdkMessage.h"

bool KelCastSender::Send(const std::shared_ptr<SDK_Message::MessageHeader>& message) const {
  if (!m_session) return false;
  if (!m_session->SendMessage(message)) {
    KEL_LOG(2) << "sending command " << int(message->command) << " failed";
    return false;
  }
  return true;
}

sockaddr KelCastSender::ReceiverAddress() const {
  sockaddr address{};
  TcpConnection* connection = m_session ? m_session->GetTcpConnection() : nullptr;
  if (connection) address = connection->GetClientAddr();
  return address;
}

std::string KelCastSender::ReceiverIp() const {
  TcpConnection* connection = m_session ? m_session->GetTcpConnection() : nullptr;
  return connection ? connection->GetIP() : std::string();
}
