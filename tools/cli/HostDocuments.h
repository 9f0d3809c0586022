// The document side of a kelcast host (`kelcast cast` and `kelcast view`,
// --documents DIR): KelDocumentFile hears the receiver's offers and the
// reference host's KelDocumentInbox answers them, accepting each into DIR
// or, without a folder, refusing it. Every offer ends as one Document
// reported to the verb: its name, size and checksum result and where it was
// saved, or why not.
//
// The outcome is read from the answers the PC sends (group 11, command 5, seen
// through the session's sent observer): 0 refused; 1 accepted and connected;
// 2 verified; 3 failed, which after an accept is an MD5 mismatch and without
// one an offer too large to hold. A verified document is then written by the
// inbox (OnReceived) and reported with its path.
//
// Wiring: construct before the session connects, call Attach(session), and
// pass the host callbacks OnDocumentOffer and OnDocumentReceived to OnOffer
// and OnReceived. Threads: the session's thread (offers), the inbox's and the
// receivers' threads (answers, received bytes); the report callback runs on
// those threads, one call at a time. Shutdown (after the session is
// disconnected) ends the inbox's answering thread, then the service and its
// receivers, which may still hand a document to the inbox; the owner calls it
// before it lets the host callbacks go, and the destructor calls it too.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelcast {

class IKelMediaStreamPlayClient;
class KelDocumentFile;
class KelDocumentInbox;
class KelHostSession;
namespace SDK_Message {
class MessageHeader;
}

class HostDocuments {
 public:
  struct Document {
    std::string name;        // as offered (decoded)
    long long bytes = 0;     // the offered size
    std::string checksum;    // "verified", "mismatch" or "" (not checked)
    std::string result;      // "saved", "refused", "checksum mismatch", "too large",
                             // "not written", "not received"
    std::string path;        // where it was saved; empty otherwise
    std::string Line() const;       // one line in words
    nlohmann::json Json() const;    // one object
  };
  using Report = std::function<void(const Document&)>;

  // `folder` empty: every offer is refused.
  HostDocuments(IKelMediaStreamPlayClient* client, KelHostSession* session,
                const std::string& folder, Report report);
  ~HostDocuments();
  HostDocuments(const HostDocuments&) = delete;
  HostDocuments& operator=(const HostDocuments&) = delete;

  // Routes group 11 to the service and watches the answers sent. Before the
  // session connects.
  void Attach(KelHostSession& session);
  void OnOffer(const std::string& name, int source);
  void OnReceived(const std::string& name, long long size, const char* data);

  void Shutdown();
  // Shutdown, then every document that ended, in order, and the offers still
  // open as "not received". After the session is disconnected.
  std::vector<Document> Finish();

 private:
  struct Pending {
    bool open = false;
    bool accepted = false;
    Document document;
  };
  static int Channel(int source) { return source == 102 ? 1 : 0; }
  void OnMessage(const std::shared_ptr<SDK_Message::MessageHeader>& message);
  void OnSent(const std::shared_ptr<SDK_Message::MessageHeader>& message);
  void End(int channel, const std::string& result, const std::string& checksum,
           const std::string& path);  // mutex_ held

  const Report report_;
  std::mutex mutex_;  // guards pending_ and ended_
  Pending pending_[2];  // receiver A (every source but 102), receiver B (102)
  std::vector<Document> ended_;
  std::unique_ptr<KelDocumentFile> service_;
  std::unique_ptr<KelDocumentInbox> inbox_;  // last: it goes first
};

}  // namespace kelcast
