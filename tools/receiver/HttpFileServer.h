// The receiver's HTTP side of the file exchange, on 127.0.0.1 (boost.beast):
// it takes the PC's uploads (PUT) to the targets it handed out and serves the
// files it offers for download (GET).
//
// An upload target is good for one PUT that carries the header "token" with
// the target's token; the body is the file. The answer is 200 once the whole
// body is in; a wrong method is 405, an unknown target 404, a wrong token 403,
// a body over kMaxUploadBytes 413 (and the connection closes). A connection
// that ends inside a request leaves no record.
// What arrived is kept as a record (size and MD5 of the body, the PC's
// headers) and, with an upload folder, written there under the name the
// "fileName" header gives (URL-decoded); a name that is no plain file name is
// answered 400 and a file that cannot be written 500, so the PC keeps its copy.
// A download target serves its file to every GET whose query carries the
// offered fileMd5; anything else is 404.
//
// Threads: one, running the server's io_context (every connection on it,
// asynchronously); every operation may be called from any thread. Shutdown
// (and the destructor) stops the loop and joins. A connection silent for
// kIdleSeconds is closed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelcast {

class HttpFileServer {
 public:
  static constexpr uint64_t kMaxUploadBytes = 256ull << 20;
  static constexpr int kIdleSeconds = 30;

  struct Upload {
    std::string target;      // the path it was PUT to
    std::string fileName;    // the "fileName" header, URL-decoded
    std::string identifier;  // the "identifier" header
    std::string md5sum;      // the "md5sum" header as sent
    uint64_t bytes = 0;      // body bytes received
    std::string contentMd5;  // lower-case MD5 of the body
    std::string savedAs;     // the file written; empty when none
    int status = 0;          // the HTTP status answered
  };
  struct Download {
    std::string target;  // the path, without the query
    std::string query;
    uint64_t bytes = 0;  // body bytes answered
    int status = 0;
  };

  HttpFileServer();
  ~HttpFileServer();
  HttpFileServer(const HttpFileServer&) = delete;
  HttpFileServer& operator=(const HttpFileServer&) = delete;

  // Listens on 127.0.0.1 (any free port) and starts the thread; false (logged)
  // when the port cannot be opened.
  [[nodiscard]] bool Start();
  uint16_t Port() const { return port_; }
  void Shutdown();

  // Uploads are written into `directory` (an existing folder); empty keeps none.
  void SetUploadDirectory(const std::string& directory);
  // Sees every finished upload and download, on the server's thread.
  void SetObserver(std::function<void(const Upload*, const Download*)> observer);

  // A new one-shot upload target with its token; returns its path ("/upload/N").
  std::string AddUploadTarget(const std::string& token);
  // Serves `localPath` at the path `target` ("/files/NAME", compared
  // URL-decoded) to GETs whose query names fileMd5=`md5`.
  void AddDownload(const std::string& target, const std::string& localPath, const std::string& md5);

  std::vector<Upload> Uploads() const;
  std::vector<Download> Downloads() const;
  bool WaitForUploads(size_t count, int timeoutMs) const;
  bool WaitForDownloads(size_t count, int timeoutMs) const;

  // "%41+b" -> "A b"; bad escapes stay as they are.
  static std::string UrlDecode(const std::string& text);

 private:
  class Session;
  struct Loop;

  // Closes the target when the token matches; otherwise false and the status.
  bool TakeUploadTarget(const std::string& target, const std::string& token, int* status);
  bool FindDownload(const std::string& target, const std::string& query, std::string* path);
  void Record(const Upload* upload, const Download* download);
  std::string UploadDirectory() const;

  std::unique_ptr<Loop> loop_;
  uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  std::string uploadDirectory_;
  std::function<void(const Upload*, const Download*)> observer_;
  std::map<std::string, std::string> uploadTargets_;  // path -> token
  struct Offered {
    std::string path;
    std::string md5;
  };
  std::map<std::string, Offered> downloads_;  // decoded path -> file
  int nextTarget_ = 1;
  std::vector<Upload> uploads_;
  std::vector<Download> served_;
};

}  // namespace kelcast
