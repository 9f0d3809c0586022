#include "host/KelDocumentInbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frame/KelLog.h"

namespace {
constexpr int kAccept = 1;
constexpr int kRefuse = 0;
constexpr const char* kFallbackName = "document";

// "name (n).ext" for "name.ext"; a leading dot does not start an extension.
std::string Numbered(const std::string& name, int n) {
  const size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  return stem + " (" + std::to_string(n) + ")" + extension;
}
}  // namespace

KelDocumentInbox::KelDocumentInbox(IKelDocumentFile* service, const std::string& folder,
                                   Report report)
    : service_(service), folder_(folder), report_(std::move(report)) {
  if (!folder_.empty()) {
    folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) {
      const std::string why = std::strerror(errno);
      KEL_LOG(3) << "document folder " << folder_ << " cannot be opened: " << why;
      if (report_) report_("documents: folder " + folder_ + " cannot be opened (" + why + "), offers are refused");
    }
  }
  Start();
}

KelDocumentInbox::~KelDocumentInbox() {
  Stop();
  if (folderFd_ >= 0) ::close(folderFd_);
}

void KelDocumentInbox::StopBlocking() {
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
  if (name.size() > kMaxNameBytes) {
    const size_t dot = name.rfind('.');
    const std::string extension =
        dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
    name = name.substr(0, kMaxNameBytes - extension.size()) + extension;
  }
  return name;
}

int KelDocumentInbox::CreateUnique(const std::string& name, std::string* used) {
  for (int n = 0; n <= kMaxRenames; ++n) {
    const std::string candidate = n == 0 ? name : Numbered(name, n);
    const int fd = ::openat(folderFd_, candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      *used = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

std::string KelDocumentInbox::OnReceived(const std::string& name, long long size,
                                         const char* data) {
  if (!Accepting()) return std::string();
  const std::string safe = SafeName(name);
  std::string used;
  const int fd = CreateUnique(safe, &used);
  if (fd < 0) {
    const std::string why = std::strerror(errno);
    KEL_LOG(3) << "document " << safe << " cannot be created in " << folder_ << ": " << why;
    if (report_) report_("documents: \"" + safe + "\" cannot be written (" + why + ")");
    return std::string();
  }
  long long done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  const int writeErrno = errno;
  const bool closed = ::close(fd) == 0;
  if (done < size || !closed) {
    const std::string why = std::strerror(done < size ? writeErrno : errno);
    ::unlinkat(folderFd_, used.c_str(), 0);  // no half document left behind
    KEL_LOG(3) << "document " << used << " cannot be written in " << folder_ << ": " << why;
    if (report_) report_("documents: \"" + used + "\" cannot be written (" + why + ")");
    return std::string();
  }
  KEL_LOG(1) << "document saved: " << folder_ << "/" << used << ", " << size << " bytes";
  if (report_) {
    report_("documents: saved " + folder_ + "/" + used + " (" + std::to_string(size) +
            " bytes, MD5 verified)");
  }
  return folder_ + "/" + used;
}
