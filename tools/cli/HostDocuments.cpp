/*
 * Follows each offered document from its offer to one recorded outcome. The offer message opens
 * the slot of its channel, the answers this side sends move the slot on, and the received bytes
 * close it with a path; End does every closing, adds to ended_ and reports. mutex_ guards the
 * slots and the list, and calls into the inbox and the service are made without it, because an
 * answer sent from inside such a call may come back through OnSent, which locks it.
 */
#include "tools/cli/HostDocuments.h"

#include "host/KelDocumentInbox.h"
#include "host/KelHostSession.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkDocFile.h"
#include "transfer/DocumentBase64.h"
#include "transfer/KelDocumentFile.h"

namespace kelcast {

namespace {
constexpr int kRefused = 0;
}  // namespace

// The result is matched as text, so a new result string needs its own line here; one that matches
// nothing, such as "not received", gets the last sentence.
std::string HostDocuments::Document::Line() const {
  std::string line = "document \"" + name + "\" (" + std::to_string(bytes) + " bytes): ";
  if (result == "saved") return line + "MD5 verified, saved as " + path;
  if (result == "refused") return line + "refused (no --documents folder)";
  if (result == "checksum mismatch") return line + "MD5 mismatch, not kept";
  if (result == "too large") return line + "too large to hold, refused";
  if (result == "not written") return line + "MD5 verified, but it could not be written";
  return line + "offered, but it did not arrive";
}

nlohmann::json HostDocuments::Document::Json() const {
  // The name is dumped with bad bytes replaced and parsed back, so dumping the finished object
  // cannot throw on it. An empty checksum or path becomes null.
  const auto replace = nlohmann::json::error_handler_t::replace;
  // Names need not be UTF-8: carried through dump's replacement, not rejected.
  return nlohmann::json{{"document", nlohmann::json::parse(nlohmann::json(name).dump(-1, ' ', false, replace))},
                        {"bytes", bytes},
                        {"md5", checksum.empty() ? nlohmann::json() : nlohmann::json(checksum)},
                        {"result", result},
                        {"path", path.empty() ? nlohmann::json() : nlohmann::json(path)}};
}

HostDocuments::HostDocuments(IKelMediaStreamPlayClient* client, KelHostSession* session,
                             const std::string& folder, Report report)
    : report_(std::move(report)) {
  // The inbox is given a plain pointer to the service, so the service is built first.
  service_ = std::make_unique<KelDocumentFile>(client, session);
  inbox_ = std::make_unique<KelDocumentInbox>(service_.get(), folder, nullptr);
}

HostDocuments::~HostDocuments() {
  Shutdown();
  inbox_.reset();
}

// Leaves service_ null, which OnMessage tests for, but keeps inbox_, which OnReceived still needs
// while the receivers are being joined.
void HostDocuments::Shutdown() {
  inbox_->Stop();    // nothing answers the service any more
  service_.reset();  // joins the receivers; the inbox takes their last document
}

void HostDocuments::Attach(KelHostSession& session) {
  session.RegisterGroupHandler(MessageGroup::kDocFile,
                               [this](const std::shared_ptr<SDK_Message::MessageHeader>& m) {
                                 OnMessage(m);
                               });
  session.SetSentObserver(
      [this](const std::shared_ptr<SDK_Message::MessageHeader>& m) { OnSent(m); });
}

void HostDocuments::OnMessage(const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  if (message->command == KelDocumentFile::kOfferCommand) {
    if (auto offer = std::dynamic_pointer_cast<SDK_DocFile::DLFileTransferMessage>(message)) {
      std::lock_guard<std::mutex> lock(mutex_);
      const int channel = Channel(offer->source);
      // A new offer on a busy channel ends the older one first. Sources 101 and 7, for example,
      // share slot 0, while 102 has slot 1.
      if (pending_[channel].open) End(channel, "not received", "", "");
      Pending& p = pending_[channel];
      // Clears accepted too: left over from an earlier document, it would turn "too large" into
      // "checksum mismatch".
      p = Pending{};
      p.open = true;
      p.document.name = DocumentBase64::Decode(offer->fileName);
      p.document.bytes = offer->fileSize;
    }
  }
  if (service_) service_->TryParse(message);  // gone only once the session is disconnected
}

void HostDocuments::OnOffer(const std::string& name, int source) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Pending& p = pending_[Channel(source)];
    // Takes the name as the host callback gives it, since OnReceived compares names to tell two
    // verified slots apart.
    if (p.open) p.document.name = name;
  }
  inbox_->OnOffer(name, source);
}

void HostDocuments::OnSent(const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  if (message->group != MessageGroup::kDocFile ||
      message->command != KelDocumentFile::kAnswerCommand)
    return;
  auto answer = std::dynamic_pointer_cast<SDK_DocFile::DLFileTransferMessage>(message);
  if (!answer) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const int channel = Channel(answer->source);
  Pending& p = pending_[channel];
  // Answers for a slot that has already ended change nothing, so an offer is reported once.
  if (!p.open) return;
  switch (answer->state) {
    case KelDocumentFile::kStateAccept:
      p.accepted = true;
      break;
    case KelDocumentFile::kStateVerified:
      // The slot stays open with this mark, by which OnReceived finds it. If no bytes follow,
      // Finish ends it as "not received" with an empty checksum.
      p.document.checksum = "verified";  // OnReceived writes it next
      break;
    case KelDocumentFile::kStateFailed:
      if (p.accepted) {
        End(channel, "checksum mismatch", "mismatch", "");
      } else {
        End(channel, "too large", "", "");
      }
      break;
    case kRefused:
    default:
      End(channel, "refused", "", "");
      break;
  }
}

void HostDocuments::OnReceived(const std::string& name, long long size, const char* data) {
  const std::string path = inbox_->OnReceived(name, size, data);
  std::lock_guard<std::mutex> lock(mutex_);
  // The verified channel of this name (both may be verified at once).
  int channel = -1;
  // The first verified slot is the fallback, and a later one replaces it only when its name
  // matches. With "a" in slot 0 and "b" in slot 1, the name "b" picks 0, then 1; the name "a"
  // stays at 0.
  for (int c = 0; c < 2; ++c) {
    if (pending_[c].open && pending_[c].document.checksum == "verified" &&
        (channel < 0 || pending_[c].document.name == name))
      channel = c;
  }
  if (channel < 0) return;
  End(channel, path.empty() ? "not written" : "saved", "verified", path);
}

void HostDocuments::End(int channel, const std::string& result, const std::string& checksum,
                        const std::string& path) {
  Pending& p = pending_[channel];
  p.open = false;
  p.document.result = result;
  p.document.checksum = checksum;
  p.document.path = path;
  ended_.push_back(p.document);
  // Called with mutex_ held, which keeps reports one at a time; the handler must not call back
  // into methods that lock it.
  if (report_) report_(p.document);
}

std::vector<HostDocuments::Document> HostDocuments::Finish() {
  Shutdown();
  std::lock_guard<std::mutex> lock(mutex_);
  for (int c = 0; c < 2; ++c) {
    if (pending_[c].open) End(c, "not received", "", "");
  }
  return ended_;
}

}  // namespace kelcast
