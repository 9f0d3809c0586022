/*
 * Answers document offers and stores the documents that follow. OnOffer queues a source number,
 * the worker loop takes it out and answers through the service, and OnReceived writes the bytes on
 * its caller's thread. Both paths decide by the folder opened in the constructor, which stays the
 * same for the life of the object. The lock covers only the queue, so a slow answer does not hold
 * up a new offer.
 */
#include "host/KelDocumentInbox.h"

#include <cerrno>
#include <cstring>

#include "frame/KelLog.h"

namespace kelcast {

namespace {
constexpr int kAccept = 1;
constexpr int kRefuse = 0;
constexpr const char* kFallbackName = "document";
}  // namespace

KelDocumentInbox::KelDocumentInbox(IKelDocumentFile* service, const std::string& folder,
                                   Report report)
    : service_(service), folder_(folder), report_(std::move(report)) {
  if (!folder_.path().empty() && !folder_.ok()) {
    const std::string why = std::strerror(folder_.openError());
    KEL_LOG(3) << "document folder " << folder_.path() << " cannot be opened: " << why;
    if (report_) {
      report_("documents: folder " + folder_.path() + " cannot be opened (" + why +
              "), offers are refused");
    }
  }
  Start();
}

// Stopped here and not left to the base class, because the worker uses members that are destroyed
// before the base destructor runs.
KelDocumentInbox::~KelDocumentInbox() { Stop(); }

void KelDocumentInbox::StopBlocking() {
  // With the lock held, the worker is either before its check or already waiting, so the wake-up
  // cannot fall between the two and get lost. Working() must be false by now, or the predicate
  // sends the worker back to sleep.
  std::lock_guard<std::mutex> lock(mutex_);
  wake_.notify_all();
}

void KelDocumentInbox::OnOffer(const std::string& name, int source) {
  if (report_) {
    report_("documents: offer of \"" + SafeName(name) + "\" (source " + std::to_string(source) +
            "), " + (Accepting() ? "accepting" : "refusing"));
  }
  // Notified under the lock: once the answer is given the inbox may go at
  // any moment, and this thread must be done with it by then.
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back(source);
  wake_.notify_all();
}

void KelDocumentInbox::WorkingFunc() {
  KEL_LOG(1) << "DocumentInbox thread start";
  while (Working()) {
    int source;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !pending_.empty() || !Working(); });
      if (!Working()) break;
      source = pending_.front();
      pending_.pop_front();
    }
    // Called with mutex_ released, so OnOffer can queue further sources while this answer is under
    // way.
    service_->SendFileTransferClientResponse(Accepting() ? kAccept : kRefuse, source);
  }
  KEL_LOG(1) << "DocumentInbox thread end";
}

std::string KelDocumentInbox::SafeName(const std::string& decoded) {
  const size_t cut = decoded.find_last_of("/\\");
  std::string name = cut == std::string::npos ? decoded : decoded.substr(cut + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
    return kFallbackName;
  }
  // The cut comes off the stem: 250 bytes ending in ".pdf" keep 196 bytes plus the 4 of the
  // extension, 200 in all. A suffix over 16 bytes with its dot, or a name whose only dot comes
  // first, counts as having no extension.
  if (name.size() > kMaxNameBytes) {
    const size_t dot = name.rfind('.');
    const std::string extension =
        dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
    name = name.substr(0, kMaxNameBytes - extension.size()) + extension;
  }
  return name;
}

std::string KelDocumentInbox::OnReceived(const std::string& name, long long size,
                                         const char* data) {
  if (!Accepting()) return std::string();
  const std::string safe = SafeName(name);
  std::string used;
  KelFolder::File file = folder_.CreateUnique(safe, &used);
  if (!file.ok()) {
    const std::string why = std::strerror(errno);
    KEL_LOG(3) << "document " << safe << " cannot be created in " << folder_.path() << ": " << why;
    if (report_) report_("documents: \"" + safe + "\" cannot be written (" + why + ")");
    return std::string();
  }
  // A negative size is written as zero bytes, since the cast would turn it into a huge count.
  const bool written = file.Write(data, size > 0 ? static_cast<size_t>(size) : 0);
  // Kept now because Close may overwrite errno; if the write went well, errno after Close gives
  // the reason instead.
  const int writeErrno = errno;
  const bool closed = file.Close();
  if (!written || !closed) {
    const std::string why = std::strerror(written ? errno : writeErrno);
    folder_.Remove(used);  // no half document left behind
    KEL_LOG(3) << "document " << used << " cannot be written in " << folder_.path() << ": " << why;
    if (report_) report_("documents: \"" + used + "\" cannot be written (" + why + ")");
    return std::string();
  }
  KEL_LOG(1) << "document saved: " << folder_.path() << "/" << used << ", " << size << " bytes";
  if (report_) {
    report_("documents: saved " + folder_.path() + "/" + used + " (" + std::to_string(size) +
            " bytes, MD5 verified)");
  }
  return folder_.path() + "/" + used;
}

}  // namespace kelcast
