#include "transfer/KelDocumentRecFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "frame/KelLog.h"
#include "kelcast/TcpConnection.h"
#include "platform/net/FdSet.h"
#include "platform/net/SocketBuilder.h"
#include "transfer/DocumentBase64.h"
#include "transfer/MD5.h"
#include "transfer/TransferLimits.h"

namespace kelcast {

namespace {

constexpr int kSleepMs = 25;
// How long a new connection waits for the previous transfer's last pass.
constexpr int kPreviousPassWaitMs = 1000;
// MD5 takes an unsigned length; larger documents go through in slices.
constexpr long long kMd5SliceBytes = 1LL << 30;

std::string Md5Of(const char* data, long long size) {
  MD5 md5;
  for (long long done = 0; done < size;) {
    const long long slice = std::min(size - done, kMd5SliceBytes);
    md5.update(data + done, static_cast<unsigned>(slice));
    done += slice;
  }
  return md5.toString();
}

}  // namespace

KelDocumentRecFile::KelDocumentRecFile(IKelMediaStreamPlayClient* client,
                                       TransferEnded transferEnded, KelMediaPlaySession* session)
    : transferEnded_(std::move(transferEnded)), session_(session), client_(client) {}

KelDocumentRecFile::~KelDocumentRecFile() { Shutdown(); }

void KelDocumentRecFile::SetFileTransferMsg(int port, long long fileSize, int source,
                                            std::string fileName, std::string md5) {
  // The channel's previous transfer ends here: its connection is closed
  // rather than forgotten, so the device is not left sending into it.
  Release();
  // The worker copies into the buffer only inside a pass, under this lock.
  // The worker itself (a host callback arming again) already holds it.
  std::unique_lock<std::mutex> lock(receiveMutex_, std::defer_lock);
  if (!IsCurrentThread()) lock.lock();
  fileSize_ = fileSize;
  expectedMd5_ = std::move(md5);
  fileName_ = std::move(fileName);
  source_.store(source);
  {
    std::lock_guard<std::mutex> socketLock(socketMutex_);
    serverPort_ = static_cast<uint16_t>(port & 0xffff);
    clientPort_.store(0);
  }
  fileBuffer_.reset();
  reserved_.store(false);
  received_ = 0;
  offerRefused_.store(false);

  const long long limit = TransferLimits::DocumentMaxBytes();
  if (fileSize < 0 || fileSize > limit) {
    KEL_LOG(2) << "Source:" << source << ",offered document size " << fileSize
               << " cannot be held (limit " << limit << " bytes), the offer is refused";
    offerRefused_.store(true);
  }
}

bool KelDocumentRecFile::Reserve() {
  if (reserved_.load()) return true;
  std::unique_lock<std::mutex> lock(receiveMutex_, std::defer_lock);
  if (!IsCurrentThread()) lock.lock();
  return ReserveLocked();
}

bool KelDocumentRecFile::ReserveLocked() {
  if (offerRefused_.load()) return false;
  if (reserved_.load()) return true;
  const int source = source_.load();
  if (static_cast<unsigned long long>(fileSize_) < SIZE_MAX) {
    fileBuffer_.reset(new (std::nothrow) char[static_cast<size_t>(fileSize_)]);
  }
  if (!fileBuffer_) {
    KEL_LOG(3) << "Source:" << source << ",no memory for a document of " << fileSize_
               << " bytes, the offer is refused";
    offerRefused_.store(true);
    return false;
  }
  reserved_.store(true);
  return true;
}

bool KelDocumentRecFile::WaitForLoopEnd(int timeoutMs) {
  std::unique_lock<std::mutex> lock(loopMutex_);
  return loopEnded_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return !loopRunning_; });
}

bool KelDocumentRecFile::OnConnectServer() {
  const int source = source_.load();
  if (!reserved_.load() && !offerRefused_.load()) {
    // The caller may hold the owner's response lock, which comes after the
    // receive lock: only a free receive lock is taken here.
    std::unique_lock<std::mutex> lock(receiveMutex_, std::try_to_lock);
    if (!lock.owns_lock() || !ReserveLocked()) {
      KEL_LOG(2) << "Source:" << source << ",the document's memory is not reserved, not connecting";
      return false;
    }
  }
  if (offerRefused_.load()) {
    KEL_LOG(2) << "Source:" << source << ",the offer was refused, not connecting";
    return false;
  }
  uint16_t serverPort;
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (socket_ != INVALID_SOCKET) {
      KEL_LOG(2) << "Source:" << source << ",already receiving, not connecting again";
      return false;
    }
    serverPort = serverPort_;
  }
  if (serverPort == 0) {
    // Released (or never armed): the channel waits for the device's next offer.
    KEL_LOG(2) << "Source:" << source << ",no offered port, not connecting";
    return false;
  }
  // A released transfer's worker may still be in its last pass; it must end
  // before this channel's thread can start again. The wait is bounded: that
  // pass may be waiting for the answer lock the caller holds.
  if (IsCurrentThread() || !WaitForLoopEnd(kPreviousPassWaitMs)) {
    KEL_LOG(2) << "Source:" << source << ",the previous transfer has not ended, not connecting";
    return false;
  }
  Thread::Stop();  // joins the finished worker

  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    KEL_LOG(3) << "Not find a usable WinSock Dll";
    return false;
  }
  if (data.wVersion != MAKEWORD(2, 2)) {
    KEL_LOG(3) << "Not find a version right WinSock Dll";
    WSACleanup();
    return false;
  }
  TcpConnection* control = session_ ? session_->GetTcpConnection() : nullptr;
  sockaddr_in device{};
  if (!control || !SocketBuilder::ParseAddress(control->GetIP(), serverPort, &device)) {
    KEL_LOG(3) << "Source:" << source << ",no receiver address to connect to";
    return false;
  }
  SOCKET s = SocketCreate(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) {
    KEL_LOG(3) << "socket() called failed!, error code is " << WSAGetLastError();
    return false;
  }
  SocketBuilder::SetNonBlocking(s, true);
  // The non-blocking connect returns at once; the wait below tells how it went.
  ::connect(s, reinterpret_cast<const sockaddr*>(&device), sizeof device);

  FdSet wait;
  wait.SetWrite(s);
  if (wait.SelectMilliSeconds(kConnectTimeoutMs) <= 0) {
    KEL_LOG(1) << "Source:" << source << ",select timeout";
    closesocket(s);
    return false;
  }
  // Writable also means failed: a refused connection reports its error here
  // at once instead of after the time-out.
  const int error = SocketPendingError(s);
  if (error != 0 || !wait.ReadyToWrite(s)) {
    KEL_LOG(1) << "Source:" << source << ",connect failed, error code is " << error;
    closesocket(s);
    return false;
  }

  std::string ip;
  const int port = SocketBuilder::LocalAddress(s, &ip);
  KEL_LOG(1) << "client:client ddress = " << ip << ":" << port;
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    socket_ = s;
    clientIp_ = ip;
    clientPort_.store(port);
  }
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    loopRunning_ = true;
  }
  if (!Start()) {
    {
      std::lock_guard<std::mutex> lock(loopMutex_);
      loopRunning_ = false;
    }
    Release();
    return false;
  }
  return true;
}

std::string KelDocumentRecFile::GetClientIp() {
  std::lock_guard<std::mutex> lock(socketMutex_);
  return clientIp_;
}

void KelDocumentRecFile::Release() {
  std::lock_guard<std::recursive_mutex> release(releaseMutex_);
  bool closed = false;
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (socket_ != INVALID_SOCKET) {
      closesocket(socket_);
      socket_ = INVALID_SOCKET;
      clientPort_.store(0);
      serverPort_ = 0;
      closed = true;
    }
  }
  if (closed) KEL_LOG(1) << "Source:" << source_.load() << ",closesocket";
  StopWorking();
}

void KelDocumentRecFile::CancelTransferFile(int, int, int) {
  KEL_LOG(1) << "Source:" << source_.load() << ",CancelTransferFile";
  Release();
}

void KelDocumentRecFile::Stop() {
  KEL_LOG(1) << "Source:" << source_.load() << ",Thread Stop";
  Release();
}

void KelDocumentRecFile::Shutdown() {
  StopWorking();
  Thread::Stop();
  Release();
}

void KelDocumentRecFile::WorkingFunc() {
  KEL_LOG(1) << "DocumentRecFile thread start";
  // One scratch buffer for the whole transfer; a read only ever uses the
  // bytes it returned, so it is not cleared between passes.
  std::unique_ptr<char[]> scratch(new (std::nothrow) char[kReadBytes]);
  if (!scratch) {
    std::lock_guard<std::mutex> lock(receiveMutex_);
    FailTransfer("no memory for the read buffer");
  }
  while (scratch && Working()) {
    std::lock_guard<std::mutex> lock(receiveMutex_);
    if (!ReceivePass(scratch.get())) break;
  }
  KEL_LOG(1) << "DocumentRecFile thread end";
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    loopRunning_ = false;
  }
  loopEnded_.notify_all();
}

bool KelDocumentRecFile::ReceivePass(char* scratch) {
  int n;
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (socket_ == INVALID_SOCKET) return false;  // released: nothing more to read
    n = static_cast<int>(::recv(socket_, scratch, kReadBytes, 0));
    if (n < 0) error = WSAGetLastError();
  }
  const int source = source_.load();
  if (n > 0) {
    const long long total = received_ + n;
    // An empty document is complete with whatever arrives.
    const long long progress =
        fileSize_ > 0 ? static_cast<long long>(static_cast<double>(total) * 100.0 /
                                               static_cast<double>(fileSize_))
                      : 100;
    KEL_LOG(1) << "Source:" << source << ",receive document transfer data length:" << n
               << ",progress:" << progress;
    const long long room = std::max(fileSize_ - received_, 0LL);
    const long long copy = std::min(static_cast<long long>(n), room);
    if (copy > 0) std::memcpy(fileBuffer_.get() + received_, scratch, static_cast<size_t>(copy));
    received_ = total;
    if (received_ >= fileSize_) Complete();
  } else if (n == 0 || (error != WSAEWOULDBLOCK && error != WSAEINTR)) {
    // The device ended the connection; the missing bytes will not come.
    if (received_ >= fileSize_) {
      Complete();
    } else {
      FailTransfer("connection ended by the device after " + std::to_string(received_) + " of " +
                   std::to_string(fileSize_) + " bytes" +
                   (n == 0 ? std::string() : ", error code " + std::to_string(error)));
    }
    return false;
  }
  // Paces the reads while working; a release cuts the pass short.
  SleepWhileWorking(kSleepMs);
  SleepWhileWorking(kSleepMs);
  return true;
}

void KelDocumentRecFile::Complete() {
  const int source = source_.load();
  KEL_LOG(1) << " Document transfer receice finish, data legth:" << fileSize_;
  const std::string md5 = Md5Of(fileBuffer_.get(), fileSize_);
  // An MD5 that could not be computed is empty and never matches.
  if (!md5.empty() && md5 == expectedMd5_) {
    KEL_LOG(1) << "Document recv Complete";
    transferEnded_(source, true);
    client_->OnDocumentReceived(DocumentBase64::Decode(fileName_), fileSize_, fileBuffer_.get());
  } else {
    KEL_LOG(1) << "Md5 is fail,receice md5 is:" << expectedMd5_ << ",calculation md5 is:" << md5;
    transferEnded_(source, false);
  }
  Release();
}

void KelDocumentRecFile::FailTransfer(const std::string& why) {
  const int source = source_.load();
  KEL_LOG(2) << "Source:" << source << "," << why << ", the transfer failed";
  transferEnded_(source, false);
  Release();
}

}  // namespace kelcast
