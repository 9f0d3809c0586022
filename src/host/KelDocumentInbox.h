// The reference host's answer to document offers: with a folder it accepts
// every offer and writes each received document into that folder; without
// one it refuses every offer.
//
// Names: the decoded name is reduced to its last path component ('/' and
// '\' both separate, so "../x" and "C:\tmp\x" become "x"); a name that is then
// empty, "." or "..", or holds a NUL, becomes "document"; a name longer than
// kMaxNameBytes is shortened, keeping its extension. An existing file is
// never overwritten: the document goes to "name (1).ext", "name (2).ext", ...
// Files are created through KelFolder (relative to the folder as opened, as
// new files only), so neither a file nor a link that appears meanwhile is
// written through.
//
// Threads: OnOffer is called from the host's OnDocumentOffer (the session's
// thread) and only queues the answer; the inbox's own thread gives it,
// because an accepting answer waits 1500 ms after connecting. OnReceived is
// called from OnDocumentReceived (a receiver's thread) and writes the file
// before it returns, while the bytes are still valid. The report callback
// gets one line per event, on either thread. Stop (and the destructor) end
// the answering thread; answers not given by then are dropped.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "frame/Thread.h"
#include "kelcast/IKelDocumentFile.h"
#include "platform/file/KelFolder.h"

namespace kelcast {

class KelDocumentInbox : public Thread {
 public:
  using Report = std::function<void(const std::string& line)>;
  static constexpr size_t kMaxNameBytes = 200;
  static constexpr int kMaxRenames = KelFolder::kMaxRenames;

  // `service` answers the offers and must outlive the inbox's thread; an
  // empty `folder` refuses every offer. A folder that cannot be opened is
  // reported and refuses every offer too.
  KelDocumentInbox(IKelDocumentFile* service, const std::string& folder, Report report);
  ~KelDocumentInbox() override;

  void OnOffer(const std::string& name, int source);
  // The path written (folder and the name used), or empty when nothing was.
  std::string OnReceived(const std::string& name, long long size, const char* data);
  // The last component of `decoded`, made safe as a file name (see above).
  static std::string SafeName(const std::string& decoded);
  // True when offers are accepted.
  bool Accepting() const { return folder_.ok(); }

 private:
  void WorkingFunc() override;
  void StopBlocking() override;

  IKelDocumentFile* const service_;
  const KelFolder folder_;  // not ok(): every offer is refused
  const Report report_;

  std::mutex mutex_;  // guards pending_
  std::condition_variable wake_;
  std::deque<int> pending_;  // sources to answer
};

}  // namespace kelcast
