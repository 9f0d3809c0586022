/*
 * Sends mouse events, key events and keep-alives as UDP datagrams to the control port that the
 * other side names. StartReverRemoteControl asks for control over the session; the answer comes in
 * through TryParse, which stores the port and has ConnectControlServer prepare the socket. Mouse
 * positions are scaled against the rectangle from SetYuvRect, so that must be set before mouse
 * events can go out. The worker sends a keep-alive at intervals and prepares the socket itself if
 * none is ready. lock_ guards the socket and its address, which the worker and the callers share.
 */
#include "reverse/KelReverseRemoteControl.h"

#include <charconv>
#include <string>

#include "frame/KelLog.h"
#include "frame/Sequencer.h"
#include "frame/Singleton.h"
#include "frame/SysClock.h"
#include "frame/config/ConfigCenter.h"
#include "frame/config/KelConfigStore.h"
#include "kelcast/TcpConnection.h"
#include "kelcast/message/DifferentProtocol.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkControl.h"
#include "platform/display/DisplaySetting.h"

namespace kelcast {

using SDK_Message::MessageHeader;

namespace {

constexpr uint8_t kControlRequestCommand = 1;
constexpr uint8_t kKeyboardCommand = 30;
constexpr uint8_t kKeepAliveCommand = 81;
constexpr int8_t kSocketPortCommand = 101;
constexpr int8_t kRemoteQuitCommand = 102;
constexpr uint8_t kRequestVersion = 70;
constexpr int32_t kControlType = 2;
// Top of the coordinate scale: the picture's left or top edge maps to 0, its right or bottom edge
// to 65535.
constexpr double kRange = 65535.0;

uint32_t NewSequence() { return Kel::Singleton<Sequencer>::GetInstance()->CreateSequence(); }

// A whole decimal integer ("+" allowed), as std::stoi would read it, but with
// nothing left over and no exception.
bool ParseDecimal(const std::string& text, int32_t& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars does not accept a leading plus, so it is skipped by hand.
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin != end && *begin == '-') return false;  // from_chars would take "+-5"
  }
  const auto result = std::from_chars(begin, end, value);
  // The text must be used up completely: "8080" passes, while "8080x", an empty text, leading
  // spaces and values beyond 32 bits are refused.
  return result.ec == std::errc() && result.ptr == end;
}

// With origin 100 and size 400, position 300 gives 200 / 400 * 65535 = 32767.5. Positions outside
// the picture are not clamped, so they come out below 0 or above 65535. The size must not be 0;
// the caller checks that with CanMap.
double Map(int64_t position, int origin, int size) {
  return static_cast<double>(position - origin) / size * kRange;
}

}  // namespace

KelReverseRemoteControl::KelReverseRemoteControl(IKelMediaStreamPlayClient* client,
                                                 KelMediaPlaySession* session)
    : creationTime_(SysClock::GetTimestamp()), client_(client), session_(session) {}

KelReverseRemoteControl::~KelReverseRemoteControl() { Release(); }

void KelReverseRemoteControl::StartReverRemoteControl() {
  KEL_LOG(1) << "Start reverse remote control";
  if (session_ == nullptr) {
    KEL_LOG(3) << "no session to send the control request on";
    return;
  }
  auto request = std::make_shared<SDK_Control::ControlRequestMessage>();
  request->version = kRequestVersion;
  request->group = MessageGroup::kControl;
  request->command = kControlRequestCommand;
  request->sequence = NewSequence();
  request->controlType = kControlType;
  if (!session_->SendMessage(request)) KEL_LOG(2) << "the control request was not sent";
}

void KelReverseRemoteControl::TryParse(const std::shared_ptr<MessageHeader>& msg) {
  if (!msg) return;
  switch (static_cast<int8_t>(msg->command)) {
    // A remote quit is only logged; the socket and the worker carry on.
    case kRemoteQuitCommand:
      KEL_LOG(1) << "Receice remote quit";
      return;
    case kSocketPortCommand:
      OnSocketPort(msg);
      return;
    default:
      return;
  }
}

void KelReverseRemoteControl::OnSocketPort(const std::shared_ptr<MessageHeader>& msg) {
  auto answer = std::dynamic_pointer_cast<SDK_Control::SocketPortMessage>(msg);
  if (!answer) return;
  KEL_LOG(1) << "Receice remote control resultype:" << answer->result;
  if (answer->result == 1) {
    // Only the low 16 bits are kept, so 70000 would be stored as 4464; the log line below shows
    // the full value.
    controlPort_.store(static_cast<uint16_t>(answer->port & 0xFFFF));
    KEL_LOG(1) << "Receice remote control tcp port:" << answer->port;
    // Cleared first so that SendProtocolFrame refuses mouse frames for the old socket until
    // ConnectControlServer has prepared the new one.
    connected_.store(false);
    // The host hears of success only once the socket is ready to send.
    if (ConnectControlServer() && client_ != nullptr) client_->OnRemoteControlPort(1, answer->info);
    return;
  }
  // Called before lock_ is taken, so this method does not hold the lock while host code runs.
  if (client_ != nullptr) client_->OnRemoteControlPort(0, answer->info);
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Forgetting the port keeps a running worker from preparing a socket to it
  // again: the receiver has just refused control.
  controlPort_.store(0);
  if (socket_ != INVALID_SOCKET) {
    KEL_LOG(1) << "Receice remote control and close";
    connected_.store(false);
    CloseSocketLocked();
  }
}

// Prepares a datagram socket and the target address under lock_. Each successful WSAStartup needs
// one WSACleanup: the failure paths below make theirs at once, while after success it is left to
// CloseSocketLocked.
bool KelReverseRemoteControl::ConnectControlServer() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const uint16_t port = controlPort_.load();
  if (port == 0) return false;
  WSADATA data;
  if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
    KEL_LOG(3) << "the socket library cannot start";
    return false;
  }
  if (data.wVersion != MAKEWORD(1, 1)) {
    KEL_LOG(3) << "the socket library does not offer version 1.1";
    WSACleanup();
    return false;
  }
  KEL_LOG(1) << "Client is operating!";
  // The former socket's WSACleanup happens in here. Winsock counts its start-ups, so the one just
  // made keeps the library loaded.
  CloseSocketLocked();
  TcpConnection* connection = session_ != nullptr ? session_->GetTcpConnection() : nullptr;
  const std::string ip = connection != nullptr ? connection->GetIP() : std::string();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Only a dotted IPv4 address is accepted. A missing session or connection leaves the text empty,
  // which also ends here.
  if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) {
    KEL_LOG(3) << "no receiver address in the session (\"" << ip << "\")";
    WSACleanup();
    return false;
  }
  // UDP needs no handshake, so connected_ below means only that a socket and an address are ready,
  // not that the other side has answered.
  const SOCKET s = SocketCreate(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    KEL_LOG(3) << "cannot create the control socket, error " << WSAGetLastError();
    WSACleanup();
    return false;
  }
  socket_ = s;
  address_ = address;
  // Set after the socket and the address are stored, so a sender that sees true under lock_ finds
  // both in place.
  connected_.store(true);
  KEL_LOG(1) << "Conect rever remote control successfully, ip:" << ip << ",port:" << port;
  return true;
}

void KelReverseRemoteControl::CloseSocketLocked() {
  // Makes repeated calls harmless: without a socket there is no start-up left to balance, and a
  // second WSACleanup would upset the count. The caller holds lock_.
  if (socket_ == INVALID_SOCKET) return;
  closesocket(socket_);
  socket_ = INVALID_SOCKET;
  WSACleanup();  // the start-up of the ConnectControlServer that opened it
}

void KelReverseRemoteControl::WorkingFunc() {
  KEL_LOG(1) << "ReverseRemoteControl thread start";
  while (Working()) {
    // Ends the worker if no socket can be prepared, for instance after a refusal has set the port
    // to 0 and cleared connected_.
    if (!connected_.load() && !ConnectControlServer()) break;
    // With the port at 0 but connected_ still true, as after StopUDPHeartBeat, the loop goes on
    // without sending keep-alives.
    if (controlPort_.load() != 0) {
      auto keepAlive = std::make_shared<MessageHeader>();
      keepAlive->group = MessageGroup::kControl;
      keepAlive->command = kKeepAliveCommand;
      keepAlive->sequence = NewSequence();
      auto bytes = DifferentProtocol::Serialize(keepAlive, false);
      if (bytes) (void)SendBuffer(*bytes);  // a lost keep-alive is made up by the next
      KEL_LOG(1) << "UDP_KEEP_ALIVE";
    }
    // Also without a socket: the next round tries again after the interval
    // rather than at once.
    SleepWhileWorking(keepAliveMs_.load());
  }
  KEL_LOG(1) << "ReverseRemoteControl thread end";
}

void KelReverseRemoteControl::SetYuvRect(int width, int height, int left, int top) {
  width_.store(width);
  height_.store(height);
  left_.store(left);
  top_.store(top);
}

KelReverseRemoteControl::Rect KelReverseRemoteControl::PictureRect() const {
  return {width_.load(), height_.load(), left_.load(), top_.load()};
}

// Guards the divisions by the picture's width and height in the mouse methods. The warning appears
// once per object, since mouse events would otherwise flood the log.
bool KelReverseRemoteControl::CanMap() {
  const Rect r = PictureRect();
  if (r.width > 0 && r.height > 0) return true;
  if (!mappingWarned_.exchange(true)) {
    KEL_LOG(2) << "no picture rectangle (" << r.width << "x" << r.height
               << "), mouse events are not sent";
  }
  return false;
}

int KelReverseRemoteControl::NextMouseSequence() {
  // fetch_add returns the old value, hence the + 1: a counter at 4 becomes 5 and 5 is returned.
  // Mouse messages count here, whereas keys and keep-alives take their numbers from the shared
  // Sequencer.
  return static_cast<int>(mouseSequence_.fetch_add(1) + 1u);
}

uint32_t KelReverseRemoteControl::Timestamp() const {
  // Time since this object was created, cut to 32 bits, so it wraps around to 0 once the
  // difference reaches 2^32 clock units.
  return static_cast<uint32_t>(SysClock::GetTimestamp() - creationTime_);
}

int32_t KelReverseRemoteControl::LocalPort() {
  // Read again for every message, so a changed setting takes effect with the next event. An
  // unreadable one counts as 0 and is warned about once.
  const std::string text = ConfigCenter::GetConfig(KelConfigKeys::kLocalPort);
  int32_t value = 0;
  if (ParseDecimal(text, value)) return value;
  if (!localPortWarned_.exchange(true)) {
    KEL_LOG(2) << "LocalPort \"" << text << "\" is not a decimal number, 0 is sent";
  }
  return 0;
}

bool KelReverseRemoteControl::ReverseRemoteControl(float x, float y, int action) {
  if (!CanMap()) return false;
  std::shared_ptr<MessageHeader> message;
  if (action == kWheelAction) {
    int width = 0;
    int height = 0;
    DisplaySetting::GetReslution(width, height);
    // Tested before a sequence number is drawn, so an event that is not sent leaves no gap in the
    // numbering.
    if (width <= 0 || height <= 0) {
      KEL_LOG(2) << "no screen size (" << width << "x" << height << "), wheel event not sent";
      return false;
    }
    const int sequence = NextMouseSequence();
    message = PackageMouseMessage(x / static_cast<float>(width), y / static_cast<float>(height),
                                  kWheelAction, sequence, true);
  } else {
    const int sequence = NextMouseSequence();
    message = PackageMouseMessage(x, y, action, sequence, true);
  }
  return SendProtocolFrame(message);
}

// Builds a mouse message whose command byte is the low 8 bits of the action. Positions are scaled
// by the picture rectangle: with top 50 and height 200, y = 100 gives 50 / 200 * 65535 = 16383.75.
// The caller must have checked the rectangle with CanMap.
std::shared_ptr<MessageHeader> KelReverseRemoteControl::PackageMouseMessage(double x, double y,
                                                                            int action,
                                                                            int sequence,
                                                                            bool valid) {
  auto message = std::make_shared<SDK_Control::CoordinateMessage>();
  message->group = MessageGroup::kControl;
  message->command = static_cast<uint8_t>(action & 0xFF);
  message->sequence = static_cast<uint32_t>(sequence);
  message->timestamp = Timestamp();
  message->valid = valid ? 1 : 0;
  const Rect r = PictureRect();
  message->x = (x - r.left) / r.width * kRange;
  message->y = (y - r.top) / r.height * kRange;
  message->localPort = LocalPort();
  return message;
}

bool KelReverseRemoteControl::ReverseRemoteControlWheelPoint(int x1, int y1, int x2, int y2,
                                                             int /*reserved*/) {
  if (!CanMap()) return false;
  auto message = std::make_shared<SDK_Control::CoordinateMessage>();
  message->group = MessageGroup::kControl;
  message->command = kWheelAction;
  message->sequence = static_cast<uint32_t>(NextMouseSequence());
  message->timestamp = Timestamp();
  message->valid = 1;
  const Rect r = PictureRect();
  // The receiver takes the second point as the wheel's position.
  message->x = Map(x2, r.left, r.width);
  message->y = Map(y2, r.top, r.height);
  // The first point goes into the second pair, so the message holds the points in the reverse
  // order of the parameters.
  message->x2 = Map(x1, r.left, r.width);
  message->y2 = Map(y1, r.top, r.height);
  message->localPort = LocalPort();
  return SendProtocolFrame(message);
}

// Keys have no position, so no picture rectangle is needed. The message goes through SendBuffer,
// which asks only for an open socket and does not look at connected_.
bool KelReverseRemoteControl::ReverseRemoteControlKeyboard(int key, int value2, int value3) {
  auto message = std::make_shared<SDK_Control::KeyboardMessage>();
  message->version = kRequestVersion;
  message->group = MessageGroup::kControl;
  message->command = kKeyboardCommand;
  message->sequence = NewSequence();
  message->timestamp = Timestamp();
  message->key = key;
  message->value2 = value2;
  message->value3 = value3;
  message->localPort = LocalPort();
  auto bytes = DifferentProtocol::Serialize(message, false);
  return bytes && SendBuffer(*bytes);
}

void KelReverseRemoteControl::StopUDPHeartBeat() {
  // Only the port is cleared. The socket stays open and connected_ is unchanged, so mouse and key
  // events can still be sent.
  controlPort_.store(0);
  KEL_LOG(1) << "Set port is zero, stop heartbeat";
}

bool KelReverseRemoteControl::SendProtocolFrame(const std::shared_ptr<MessageHeader>& msg) {
  auto bytes = DifferentProtocol::Serialize(msg, false);
  if (!bytes) return false;
  // Serializing is done before the lock is taken, which keeps the locked part short. Checking
  // connected_ under the lock keeps ConnectControlServer from swapping the socket between the
  // check and the send.
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!connected_.load()) return false;
  return SendLocked(*bytes);
}

bool KelReverseRemoteControl::SendBuffer(const DataBuffer& bytes) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return SendLocked(bytes);
}

// Needs lock_ held, because both the socket and the address are used. True means that the whole
// datagram was handed to the network stack, not that it arrived.
bool KelReverseRemoteControl::SendLocked(const DataBuffer& bytes) {
  if (socket_ == INVALID_SOCKET) return false;
  const int sent = ::sendto(socket_, reinterpret_cast<const char*>(bytes.Data()),
                            static_cast<int>(bytes.Size()), 0,
                            reinterpret_cast<const sockaddr*>(&address_), sizeof(address_));
  // An error is returned as -1, so the sign is tested before the cast, which would turn it into a
  // huge size.
  return sent >= 0 && static_cast<size_t>(sent) == bytes.Size();
}

void KelReverseRemoteControl::Release() {
  // The worker goes first, so it cannot prepare a socket again after the
  // close below; its sleep returns as soon as it is told to stop.
  StopWorking();
  Stop();
  // Taken only after the worker has been stopped: the worker needs this lock to send and to
  // prepare a socket, so waiting for it with the lock held could block both threads.
  std::lock_guard<std::recursive_mutex> lock(lock_);
  CloseSocketLocked();
  connected_.store(false);
}

}  // namespace kelcast
