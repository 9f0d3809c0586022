/*
 * Asks the receiver to open or close touch back and runs the local keyboard and mouse server that
 * goes with it. Request records the wanted state and the sequence; OnAnswer matches the reply
 * against them, tells the host, then creates the server when first needed and starts or stops its
 * UDP beat. The server pointer is shared between threads under m_mutex, and Release takes it out
 * before stopping it.
 */
#include "casting/KelCastTouchBack.h"

#include <cstring>

#include "casting/KelKeybdMouseServer.h"
#include "frame/KelLog.h"
#include "frame/Sequencer.h"
#include "frame/Singleton.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkAvStream.h"
#include "platform/net/KelSockAddress.h"
#include "platform/net/WinSock.h"

namespace kelcast {

namespace {
constexpr uint8_t kTouchRequest = 6;
constexpr int kMarkedMirrorType = 2;
}  // namespace

KelCastTouchBack::KelCastTouchBack(IKelMediaStreamPlayClient* client, KelMediaPlaySession* session)
    : m_client(client), m_session(session) {}

// Stops a server that is still running before the members it was set up with go away.
KelCastTouchBack::~KelCastTouchBack() { Release(); }

IKelMediaStreamPlayClient::eTbRetCode KelCastTouchBack::Open(bool working, bool preview,
                                                             int mirrorType) {
  if (!working || preview) {
    KEL_LOG(1) << "Can't open touch back";
    return IKelMediaStreamPlayClient::TB_CANNOT_OPEN;
  }
  KEL_LOG(1) << "Send open touch back";
  Request(true, mirrorType);
  return IKelMediaStreamPlayClient::TB_REQUEST_SENT;
}

bool KelCastTouchBack::Close(bool working, int mirrorType) {
  if (!working) return false;
  KEL_LOG(1) << "Send close touch back";
  Request(false, mirrorType);
  return true;
}

bool KelCastTouchBack::Request(bool open, int mirrorType) {
  // The wanted state and the sequence are both stored before the message is sent, so an immediate
  // answer finds them.
  m_touchOpen.store(open);
  auto request = std::make_shared<SDK_AVStream::TouchRequestMessage>();
  request->group = MessageGroup::kAVStream;
  request->command = kTouchRequest;
  request->sequence = Kel::Singleton<Sequencer>::GetInstance()->CreateSequence();
  m_touchSeq.store(request->sequence);
  request->open = open ? 1 : 0;
  request->headerArg0 = mirrorType == kMarkedMirrorType ? 2 : 0;
  request->headerArg1 = 0;
  return m_session && m_session->SendMessage(request);
}

void KelCastTouchBack::OnAnswer(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                bool working) {
  // 0 is "nothing asked" (the sequencer never gives it).
  const uint32_t pending = m_touchSeq.load();
  // Only the latest request's answer counts: after an open numbered 8 and a close numbered 9,
  // answer 8 is ignored.
  if (pending == 0 || message->sequence != pending || !working) return;
  KEL_LOG(1) << "Respond touch back\n";
  auto answer = std::dynamic_pointer_cast<SDK_AVStream::TouchbackPortMessage>(message);
  if (!answer) return;
  const bool open = m_touchOpen.load();
  if (answer->result != 1) {
    KEL_LOG(1) << "Recv open touch fail";
    // A refusal leaves things as they were, so the host hears the opposite of what was asked:
    // false for a refused open, true for a refused close.
    if (m_client) m_client->OnTouchBackState(!open);
    return;
  }
  // Called before m_mutex is taken, so the host may call back into methods that lock it.
  if (m_client) m_client->OnTouchBackState(open);
  const int version = m_session ? m_session->GetTouchProtocolVersion() : 0;
  // Version 11 and versions from 13 up pass; 10 and 12 do not. A missing session counts as 0 and
  // stops here, so no server is created without one.
  if (version < 13 && version != 11) {
    KEL_LOG(1) << "No surport to touch ,because of the protocol version is no surport";
    return;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_touchServer) {
    m_touchServer = std::make_unique<KelKeybdMouseServer>();
    m_touchServer->RegistSession(m_session);
    m_touchServer->Udp().OpenSocket(nullptr, 0);
    m_touchServer->Start();
  }
  if (!open) {
    // Closing ends only the beat. The server itself stays until Release, ready for the next open.
    m_touchServer->StopUdpBeat();
    return;
  }
  if (answer->touchPort == 0) {
    KEL_LOG(2) << "Server touch back port zero, touch back failed";
    return;
  }
  KelAddress address;
  if (m_session) m_session->GetReceiverAddress(&address);
  address.port = static_cast<uint16_t>(answer->touchPort & 0xffff);
  const sockaddr_in receiver = KelSockAddress::ToSockaddrIn(address);
  m_touchServer->StartUdpBeat(receiver);
  KEL_LOG(1) << "Recv open touch port:" << answer->touchPort;
}

void KelCastTouchBack::SetTouch(bool on) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_touchServer) m_touchServer->SetTouch(on);
}

void KelCastTouchBack::JudgeTouchInfo(double x, double y, long value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_touchServer) m_touchServer->JudgeTouchInfo(x, y, value);
}

void KelCastTouchBack::Release() {
  std::unique_ptr<KelKeybdMouseServer> server;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Leaves the member null, so a repeated Release does nothing and a later open answer creates a
    // new server.
    server = std::move(m_touchServer);
  }
  // Stopped (its thread joined) outside the lock, so that SetTouch and
  // JudgeTouchInfo never wait for a join.
  if (server) server->Stop();
}

// The lock covers only the reading of the pointer. The server remains owned here, so the result
// must not be used after Release.
KelKeybdMouseServer* KelCastTouchBack::Server() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_touchServer.get();
}

}  // namespace kelcast
