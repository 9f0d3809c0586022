/*
 * Carries the device's document offers to two receivers, and the host's decision or a receiver's
 * result back to the device as an answer. An offer arms its channel's receiver and is recorded
 * before the host hears of it, because the answer copies the recorded fields to name the same
 * document. The host's decisions and the receivers' results share SendFileTransferClientResponse,
 * so final states release the channel in one place. Locks nest in the order receive, response,
 * offer.
 */
#include "transfer/KelDocumentFile.h"

#include "frame/KelLog.h"
#include "frame/Sequencer.h"
#include "frame/Singleton.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkDocFile.h"
#include "transfer/DocumentBase64.h"

namespace kelcast {

namespace {
constexpr int64_t kRequestTimeoutMs = 15000;
}  // namespace

KelDocumentFile::KelDocumentFile(IKelMediaStreamPlayClient* client, KelMediaPlaySession* session)
    : client_(client), session_(session) {
  // Both receivers share this callback; the source they pass back picks the channel again.
  const auto transferEnded = [this](int source, bool verified) {
    OnDocumentTransferEnded(source, verified);
  };
  receiverA_ = std::make_shared<KelDocumentRecFile>(client, transferEnded, session);
  receiverB_ = std::make_shared<KelDocumentRecFile>(client, transferEnded, session);
  requestTimer_ = std::make_unique<KelUtils::KelTimer>(kRequestTimeoutMs,
                                                       [this] { OnStartRequestTimeout(); });
}

KelDocumentFile::~KelDocumentFile() {
  // The timer's callback uses this object, so the timer goes first.
  requestTimer_.reset();
  // A receiver finishing a document still answers through this service, so
  // both threads end while the service is whole.
  receiverA_->Shutdown();
  receiverB_->Shutdown();
  receiverA_.reset();
  receiverB_.reset();
}

void KelDocumentFile::TryParse(const std::shared_ptr<SDK_Message::MessageHeader>& msg) {
  if (!msg || static_cast<int8_t>(msg->command) != kOfferCommand) return;
  // A message with the right command but another type gives null here and is dropped.
  auto offer = std::dynamic_pointer_cast<SDK_DocFile::DLFileTransferMessage>(msg);
  if (!offer) return;
  KEL_LOG(1) << "Receice file type:" << offer->source;
  const OfferRecord record{offer->fileName, offer->md5, offer->reference, offer->fileSize,
                           offer->port};
  if (offer->source == kSourceB) {
    // Arming waits for the receive lock, so it stays outside offerMutex_: a worker reporting its
    // result holds the receive lock and then takes offerMutex_, and the two would deadlock.
    receiverB_->SetFileTransferMsg(offer->port, offer->fileSize, offer->source, offer->fileName,
                                   offer->md5);
    std::lock_guard<std::mutex> lock(offerMutex_);
    offerB_ = record;
  } else {
    {
      std::lock_guard<std::mutex> lock(offerMutex_);
      offerA_ = record;
    }
    receiverA_->SetFileTransferMsg(offer->port, offer->fileSize, offer->source, offer->fileName,
                                   offer->md5);
  }
  // Announced last and with no lock held here, so the host may answer from inside the call. The
  // record keeps the base64 name, which the answer returns as received.
  client_->OnDocumentOffer(DocumentBase64::Decode(offer->fileName), offer->source);
}

void KelDocumentFile::SendFileTransferClientResponse(int state, int source) {
  if (source == 0) source = kSourceDefault;
  // The buffer is taken only now that the offer is accepted, and before the
  // response lock: reserving takes the receive lock, which comes first.
  if (state == kStateAccept) (source == kSourceB ? receiverB_ : receiverA_)->Reserve();
  std::lock_guard<std::recursive_mutex> lock(responseMutex_);
  auto answer = std::make_shared<SDK_DocFile::DLFileTransferMessage>();
  answer->group = MessageGroup::kDocFile;
  answer->command = kAnswerCommand;
  const uint32_t sequence = Kel::Singleton<Sequencer>::GetInstance()->CreateSequence();
  lastResponseSequence_.exchange(sequence);
  answer->sequence = sequence;

  const bool channelB = source == kSourceB;
  KelDocumentRecFile& receiver = channelB ? *receiverB_ : *receiverA_;
  // A failed Reserve shows up here too. State 1 then becomes 3, skips the connection and takes the
  // releasing path below.
  if (state == kStateAccept && receiver.OfferRefused()) {
    // Nothing was allocated for this offer: the device hears of the failure
    // instead of waiting for a connection that will not come.
    KEL_LOG(2) << "Source:" << source << ",the offered document cannot be received, answering state "
               << kStateFailed;
    state = kStateFailed;
  }
  answer->state = state;
  answer->clientIp = receiver.GetClientIp();
  answer->clientPort = receiver.GetClientPort();
  {
    // Copied under one lock, so that all five fields come from the same offer.
    std::lock_guard<std::mutex> offerLock(offerMutex_);
    const OfferRecord& record = channelB ? offerB_ : offerA_;
    answer->fileName = record.fileName;
    answer->port = record.port;
    answer->fileSize = record.fileSize;
    answer->reference = record.reference;
    answer->md5 = record.md5;
  }
  answer->source = source;
  KEL_LOG(1) << "Send file transfer client response:ip:" << answer->clientIp << ",source:" << source
             << ",state:" << state;

  if (state == kStateAccept) {
    if (!receiver.OnConnectServer()) return;  // the receiver logged why; nothing is sent
    // The port read earlier was 0 after arming; only the open connection has a real one.
    answer->clientIp = receiver.GetClientIp();
    answer->clientPort = receiver.GetClientPort();
    Thread::Sleep(kAcceptDelayMs);
    KEL_LOG(1) << "Init document transfer successfully, client ip:" << answer->clientIp
               << ",port:" << answer->clientPort;
    if (!session_ || !session_->SendMessage(answer)) {
      KEL_LOG(2) << "Source:" << source << ",the answer cannot be sent";
    }
    // The channel stays open because the worker is now receiving.
    return;
  }
  if (!session_ || !session_->SendMessage(answer)) {
    KEL_LOG(2) << "Source:" << source << ",the answer cannot be sent";
  }
  // Release does not wait for the worker, which may be the thread running this. It also keeps the
  // buffer, so a verified document can still be handed to the host afterwards.
  if (channelB) {
    receiverB_->Release();
  } else {
    KEL_LOG(1) << "Source:" << source << ",state:" << state;
    receiverA_->Release();
  }
}

void KelDocumentFile::OnDocumentTransferEnded(int source, bool verified) {
  SendFileTransferClientResponse(verified ? kStateVerified : kStateFailed, source);
}

// Only receiver A counts: its port is nonzero from connecting until release, and a transfer on
// source 102 does not show.
bool KelDocumentFile::MarkPhotoFileIsTransfering() { return receiverA_->GetClientPort() != 0; }

void KelDocumentFile::CancelTransferFile(int source, int a, int b, int c) {
  if (source == kSourceB) receiverB_->CancelTransferFile(a, b, c);
  client_->OnCancelled(source);
}

void KelDocumentFile::OnStartRequestTimeout() {
  lastResponseSequence_.exchange(0);
  requestTimer_->Stop();
  client_->OnStartFailed(1);
}

}  // namespace kelcast
