/*
 * Announces a document through the emulator and then plays the sending end of its transfer on a
 * local port, either properly or in one of several awkward ways, recording what the peer does.
 * Offer stores an OfferState under an id and starts Serve on its own thread before the message
 * goes out. Serve takes one connection at a time, hands it to SendContent and keeps the Served
 * record up to date under mutex_. It signals changed_ when a connection starts and when it ends,
 * which is what the Wait methods for connections sleep on. Shutdown sets stop_ for good, so an
 * offer made later is not served.
 */
#include "tools/receiver/DocumentOfferer.h"

#include <openssl/evp.h>

#include <chrono>

#include "frame/KelLog.h"
#include "frame/Sequencer.h"
#include "frame/Singleton.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkDocFile.h"
#include "platform/net/SocketBuilder.h"
#include "transfer/MD5.h"

namespace kelcast {

namespace {
constexpr uint8_t kOfferCommand = 105;
constexpr uint8_t kAnswerCommand = 5;
constexpr int kSliceMs = 50;  // how often a serving thread looks at the stop flag
}  // namespace

DocumentOfferer::DocumentOfferer(ReceiverEmulator& emulator) : emulator_(emulator) {}

DocumentOfferer::~DocumentOfferer() { Shutdown(); }

std::string DocumentOfferer::Base64(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters for every 3 bytes begun, and then a NUL, hence the extra
  // 1. For 10 bytes the buffer is 4 * 4 + 1 = 17, and the resize cuts it to the 16 returned. Empty
  // input ends as an empty string.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string DocumentOfferer::Md5Hex(const std::string& bytes) {
  MD5 md5;
  md5.update(bytes.data(), static_cast<unsigned>(bytes.size()));
  return md5.toString();
}

bool DocumentOfferer::FillQueue(OfferState* state, uint16_t port) {
  // With a backlog of 0 the kernel queues one connection; the next one's
  // handshake is dropped, so a connect to the port neither succeeds nor fails.
  const sockaddr_in address = SocketBuilder::MakeAddress("127.0.0.1", port);
  // A connect that completes or fails makes its socket ready, and the loop tries another. Only a
  // poll that runs out its 200 ms shows a hanging handshake. After 8 sockets without one, the
  // queue counts as not fillable.
  for (int i = 0; i < 8; ++i) {
    SOCKET s = SocketBuilder::CreateTcp(true);
    if (s == INVALID_SOCKET) return false;
    SocketBuilder::SetNonBlocking(s, true);
    ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Stored before the poll, so Shutdown closes the socket however this attempt ends.
    state->fillers.push_back(s);
    pollfd p{s, POLLOUT, 0};
    if (SocketPoll(&p, 1, 200) == 0) return true;  // this one hangs: the queue is full
  }
  return false;
}

int DocumentOfferer::Offer(const Document& document) {
  auto state = std::make_unique<OfferState>();
  state->document = document;
  uint16_t port = 0;
  const int backlog = document.serving == Serving::kNeverAccept ? 0 : 4;
  state->listener = SocketBuilder::Listen("127.0.0.1", 0, &port, backlog);
  if (state->listener == INVALID_SOCKET) {
    KEL_LOG(3) << "document offerer cannot open a port";
    return 0;
  }
  if (document.serving == Serving::kRefuseConnect) {
    // Opening and closing the listener yields a port number that was just free, so a connect to it
    // finds nobody listening.
    closesocket(state->listener);
    state->listener = INVALID_SOCKET;
  } else if (document.serving == Serving::kNeverAccept && !FillQueue(state.get(), port)) {
    KEL_LOG(3) << "document offerer cannot fill the queue of port " << port;
  }

  auto offer = std::make_shared<SDK_DocFile::DLFileTransferMessage>();
  offer->group = MessageGroup::kDocFile;
  offer->command = kOfferCommand;
  offer->sequence = Kel::Singleton<Sequencer>::GetInstance()->CreateSequence();
  offer->port = port;
  // An explicit size, even 0, is announced as given and may contradict the content; only an unset
  // one falls back to the real size. For the name and the MD5 below, an empty string is what
  // selects the computed value.
  offer->fileSize = document.fileSize.value_or(static_cast<int64_t>(document.content.size()));
  offer->reference = document.reference;
  offer->fileName = document.fileNameBase64.empty() ? Base64(document.name) : document.fileNameBase64;
  offer->md5 = document.md5.empty() ? Md5Hex(document.content) : document.md5;
  offer->source = document.source;

  // Taken before the move empties state. The pointer stays good for the serving thread because the
  // map owns the object and entries are not erased.
  OfferState* raw = state.get();
  int id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = nextId_++;
    offers_[id] = std::move(state);
  }
  if (document.serving != Serving::kRefuseConnect && document.serving != Serving::kNeverAccept) {
    // Serving starts before the offer is sent, so the port is already attended when the PC learns
    // of it. The two modes without a connection get no thread, which is why Shutdown checks
    // joinable.
    raw->thread = std::thread([this, raw] { Serve(raw); });
  }
  if (!emulator_.Send(offer)) {
    KEL_LOG(3) << "document offerer cannot send the offer";
    // The stored entry and its thread, if it has one, remain until Shutdown cleans them up.
    return 0;
  }
  return id;
}

bool DocumentOfferer::SendAll(OfferState* state, SOCKET client, const char* data, size_t size) {
  while (size > 0 && !stop_.load()) {
    // The cap of 1 << 20 bytes keeps the length within an int and lets the stop flag and bytesSent
    // be looked after between sends; 2.5 MiB takes at least three.
    const int n = SocketSend(client, data, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
    if (n <= 0) return false;  // the PC closed the connection
    data += n;
    size -= static_cast<size_t>(n);
    // Only the counter is locked, not the send, so Shutdown can still take mutex_ and wake a send
    // that is blocked.
    std::lock_guard<std::mutex> lock(mutex_);
    state->served.bytesSent += static_cast<size_t>(n);
  }
  return size == 0;
}

void DocumentOfferer::SendContent(OfferState* state, SOCKET client) {
  const Document& d = state->document;
  switch (d.serving) {
    case Serving::kOneWrite:
      SendAll(state, client, d.content.data(), d.content.size());
      break;
    case Serving::kPieces:
      // With 150000 bytes and pieces of 65536, this sends 65536, 65536 and 18928, pausing twice
      // and not after the last. pieceBytes must be above 0 for the position to advance.
      for (size_t at = 0; at < d.content.size() && !stop_.load();) {
        const size_t piece = std::min(d.pieceBytes, d.content.size() - at);
        if (!SendAll(state, client, d.content.data() + at, piece)) break;
        at += piece;
        if (at < d.content.size()) std::this_thread::sleep_for(std::chrono::milliseconds(d.pauseMs));
      }
      break;
    case Serving::kExtraBytes: {
      // Joined first so that the extra bytes follow the content in the same send, not in a
      // separate one.
      const std::string all = d.content + d.extra;
      SendAll(state, client, all.data(), all.size());
      break;
    }
    case Serving::kCloseEarly:
      // A closeAfter beyond the end sends the whole content, and 0 closes without sending
      // anything.
      SendAll(state, client, d.content.data(), std::min(d.closeAfter, d.content.size()));
      break;
    case Serving::kRefuseConnect:
    case Serving::kNeverAccept:
      break;
  }
}

void DocumentOfferer::Serve(OfferState* state) {
  while (!stop_.load()) {
    SOCKET client = SocketBuilder::AcceptWithin(state->listener, kSliceMs);
    if (client == INVALID_SOCKET) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    ::getpeername(client, reinterpret_cast<sockaddr*>(&peer), &length);
    char ip[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Publishing the socket lets Shutdown reach it while this thread is blocked in a send.
      state->client = client;
      Served& served = state->served;
      served.connected = true;
      ++served.connections;
      served.peerIp = ip;
      served.peerPort = ntohs(peer.sin_port);
      // These fields describe the latest connection and start afresh, while connected and
      // connections carry over. Clearing ended makes WaitForEnd wait for this connection and not
      // return on the previous one.
      served.bytesSent = 0;
      served.peerClosed = false;
      served.ended = false;
    }
    changed_.notify_all();
    SendContent(state, client);
    if (state->document.serving != Serving::kCloseEarly) {
      // Keep the connection until the PC lets it go; the PC never sends.
      char byte;
      while (!stop_.load()) {
        pollfd p{client, POLLIN, 0};
        if (SocketPoll(&p, 1, kSliceMs) == 0) continue;
        const ssize_t n = SocketReceive(client, &byte, 1, 0);
        if (n < 0 && WSAGetLastError() == WSAEINTR) continue;
        // An error other than an interruption counts as a close, just like 0. A byte that does
        // arrive is dropped and the wait goes on.
        if (n <= 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          state->served.peerClosed = true;
          break;
        }
      }
    }
    {
      // Closing and clearing happen under one lock because Shutdown calls shutdown on
      // state->client under the same lock; otherwise it could hit a descriptor number already
      // reused for something else.
      std::lock_guard<std::mutex> lock(mutex_);
      closesocket(client);
      state->client = INVALID_SOCKET;
      state->served.ended = true;
    }
    changed_.notify_all();
  }
}

bool DocumentOfferer::WaitForConnection(int id, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // changed_ is shared by all offers, so each wake-up looks the id up again. An unknown id,
  // including the 0 of a failed Offer, waits out the time and gives false.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    auto it = offers_.find(id);
    return it != offers_.end() && it->second->served.connected;
  });
}

bool DocumentOfferer::WaitForEnd(int id, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    auto it = offers_.find(id);
    return it != offers_.end() && it->second->served.ended;
  });
}

DocumentOfferer::Served DocumentOfferer::Result(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = offers_.find(id);
  return it == offers_.end() ? Served() : it->second->served;
}

std::shared_ptr<SDK_DocFile::DLFileTransferMessage> DocumentOfferer::WaitForAnswer(int timeoutMs) {
  return std::dynamic_pointer_cast<SDK_DocFile::DLFileTransferMessage>(
      emulator_.WaitFor(MessageGroup::kDocFile, kAnswerCommand, timeoutMs));
}

void DocumentOfferer::Shutdown() {
  // Set before the sockets are shut down, so a thread woken from its send sees the flag and does
  // not accept again.
  stop_.store(true);
  std::vector<OfferState*> states;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : offers_) {
      // The pointers are collected so the joins can run without mutex_, which a serving thread
      // needs to record its end; joining under the lock would deadlock.
      states.push_back(entry.second.get());
      // Wakes a send blocked on a PC that stopped reading; the serving
      // thread closes the descriptor itself.
      if (entry.second->client != INVALID_SOCKET) ::shutdown(entry.second->client, kShutdownBoth);
    }
  }
  for (OfferState* state : states) {
    if (state->thread.joinable()) state->thread.join();
    // Closed only after the join, since Serve accepts on the listener until it returns.
    if (state->listener != INVALID_SOCKET) closesocket(state->listener);
    state->listener = INVALID_SOCKET;
    for (SOCKET s : state->fillers) closesocket(s);
    state->fillers.clear();
  }
}

}  // namespace kelcast
