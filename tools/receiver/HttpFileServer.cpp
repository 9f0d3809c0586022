/*
 * Takes uploads and serves downloads over HTTP on one background thread, while other threads add
 * targets and read results. Start opens the listener and runs the io_context; each accepted socket
 * becomes a Session, which reads a request, handles it as PUT or GET, answers, and reads again. A
 * Session stays alive through the shared pointer its pending handler holds. Sessions reach the
 * server's tables through methods that lock mutex_, and finished transfers pass through Record,
 * which wakes waiters and calls the observer.
 */
#include "tools/receiver/HttpFileServer.h"

#include <utility>  // before asio (GCC 12)

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>

#include "frame/KelLog.h"
#include "transfer/MD5.h"

namespace kelcast {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// -1 marks a character that is no hex digit, and UrlDecode relies on it to leave a bad escape
// alone; 'b' gives 98 - 97 + 10 = 11.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The query's value of `key` ("a=1&fileMd5=x" -> "x"); empty when absent.
std::string QueryValue(const std::string& query, const std::string& key) {
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(at, end - at);
    const size_t eq = pair.find('=');
    // The first pair with the key wins, and its value is returned undecoded. For "a=1&fileMd5=x"
    // the pair at 0 does not match, at becomes 4, and the next pair splits at its '=' into fileMd5
    // and x.
    if (eq != std::string::npos && pair.compare(0, eq, key) == 0) return pair.substr(eq + 1);
    at = end + 1;
  }
  return std::string();
}

std::string Header(const http::request<http::string_body>& request, const char* name) {
  auto it = request.find(name);
  return it == request.end() ? std::string() : std::string(it->value());
}

}  // namespace

struct HttpFileServer::Loop {
  // The acceptor is declared after the io_context it uses, so it is destroyed first. The 1 tells
  // Asio that a single thread runs the loop.
  boost::asio::io_context io{1};
  tcp::acceptor acceptor{io};
};

// One connection: requests one after the other while the PC keeps it open.
class HttpFileServer::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpFileServer* server)
      : stream_(std::move(socket)), server_(server) {}

  // A shared_ptr must own the Session already, or shared_from_this() fails. A parser handles one
  // message, so each request gets a new one, which ends the life of the previous request; buffer_
  // stays because it may already hold the start of the next.
  void Read() {
    parser_.emplace();
    parser_->body_limit(kMaxUploadBytes);
    stream_.expires_after(std::chrono::seconds(kIdleSeconds));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->OnRequest(ec);
                     });
  }

 private:
  void OnRequest(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      KEL_LOG(2) << "HTTP: a body over " << kMaxUploadBytes << " bytes refused";
      // The rest of the body may still be unread and would be taken for the next request, so the
      // connection is not kept open.
      Reply(http::status::payload_too_large, "too large\n", false);
      return;
    }
    if (ec) {
      if (ec != http::error::end_of_stream && ec != beast::error::timeout)
        KEL_LOG(2) << "HTTP: request not read: " << ec.message();
      Close();
      return;
    }
    const http::request<http::string_body>& request = parser_->get();
    const std::string target(request.target());
    const size_t mark = target.find('?');
    const std::string path = target.substr(0, mark);
    const std::string query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
    if (request.method() == http::verb::put) {
      Put(request, path);
      return;
    }
    if (request.method() == http::verb::get) {
      Get(request, path, query);
      return;
    }
    Reply(http::status::method_not_allowed, "PUT or GET\n", request.keep_alive());
  }

  void Put(const http::request<http::string_body>& request, const std::string& path) {
    Upload upload;
    upload.target = path;
    upload.fileName = UrlDecode(Header(request, "fileName"));
    upload.identifier = Header(request, "identifier");
    upload.md5sum = Header(request, "md5sum");
    upload.bytes = request.body().size();
    MD5 md5;
    md5.update(request.body().data(), static_cast<unsigned>(request.body().size()));
    upload.contentMd5 = md5.toString();
    int status = 200;
    // The target is used up here, before the file is written, so a 400 or 500 below does not open
    // it again.
    if (server_->TakeUploadTarget(path, Header(request, "token"), &status)) {
      const std::string directory = server_->UploadDirectory();
      // The name comes from the request and is joined to the folder, so an empty name, a dot name
      // or one with a separator is refused. With no folder set nothing is written and the name
      // does not matter.
      const bool plainName = !upload.fileName.empty() && upload.fileName != "." &&
                             upload.fileName != ".." &&
                             upload.fileName.find('/') == std::string::npos &&
                             upload.fileName.find('\\') == std::string::npos;
      if (!directory.empty() && !plainName) {
        KEL_LOG(2) << "HTTP: upload named \"" << upload.fileName << "\" cannot be kept";
        status = 400;
      } else if (!directory.empty()) {
        const std::string saved = directory + "/" + upload.fileName;
        std::FILE* file = std::fopen(saved.c_str(), "wb");
        const bool written =
            file && std::fwrite(request.body().data(), 1, request.body().size(), file) ==
                        request.body().size();
        // fclose comes before the test of written so that the file is closed after a short write
        // too; its own failure counts because buffered bytes may be lost then.
        if (file && std::fclose(file) == 0 && written) {
          upload.savedAs = saved;
        } else {
          KEL_LOG(3) << "HTTP: cannot write " << saved;
          status = 500;
        }
      }
    }
    upload.status = status;
    // Recorded before the answer goes out, so the record is there by the time the PC sees the
    // status.
    server_->Record(&upload, nullptr);
    const char* text = status == 200 ? "{\"result\":0}\n" : "refused\n";
    Reply(static_cast<http::status>(status), text, request.keep_alive());
  }

  void Get(const http::request<http::string_body>& request, const std::string& path,
           const std::string& query) {
    Download download;
    download.target = path;
    download.query = query;
    std::string local;
    auto response = std::make_shared<http::response<http::file_body>>();
    beast::error_code ec;
    if (server_->FindDownload(path, query, &local))
      response->body().open(local.c_str(), beast::file_mode::scan, ec);
    // local stays empty when the target or its MD5 does not match, and ec is set when the offered
    // file cannot be opened; both are answered 404.
    if (local.empty() || ec) {
      download.status = 404;
      server_->Record(nullptr, &download);
      Reply(http::status::not_found, "no such file\n", request.keep_alive());
      return;
    }
    response->result(http::status::ok);
    response->version(request.version());
    response->set(http::field::content_type, "application/octet-stream");
    response->keep_alive(request.keep_alive());
    response->prepare_payload();
    download.status = 200;
    download.bytes = response->body().size();
    stream_.expires_after(std::chrono::seconds(kIdleSeconds));
    // async_write keeps only a reference, so the handler holds the response until the write ends.
    // The record is made there, because only then is it known whether the write succeeded; status
    // 0 marks a download cut off.
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response, download](beast::error_code error,
                                                                      size_t) {
                        Download done = download;
                        if (error) {
                          KEL_LOG(2) << "HTTP: download of " << done.target
                                     << " cut off: " << error.message();
                          done.status = 0;
                        }
                        self->server_->Record(nullptr, &done);
                        self->After(error, response->keep_alive());
                      });
  }

  void Reply(http::status status, const char* text, bool keepAlive) {
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    response->set(http::field::content_type, "text/plain");
    response->keep_alive(keepAlive);
    response->body() = text;
    response->prepare_payload();
    stream_.expires_after(std::chrono::seconds(kIdleSeconds));
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, size_t) {
                        self->After(ec, response->keep_alive());
                      });
  }

  void After(beast::error_code ec, bool keepAlive) {
    if (ec || !keepAlive) {
      Close();
      return;
    }
    Read();
  }

  // Sends the end of the stream; the socket itself closes when the last handler lets go of the
  // Session.
  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpFileServer* const server_;
};

HttpFileServer::HttpFileServer() = default;

// Sessions hold a raw pointer to the server, and destroying a joinable std::thread ends the
// program, so the loop must be gone first.
HttpFileServer::~HttpFileServer() { Shutdown(); }

std::string HttpFileServer::UrlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool HttpFileServer::Start() {
  if (loop_) return false;
  loop_ = std::make_unique<Loop>();
  beast::error_code ec;
  const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
  loop_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) loop_->acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (!ec) loop_->acceptor.bind(endpoint, ec);
  if (!ec) loop_->acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) {
    KEL_LOG(3) << "HTTP server cannot listen on 127.0.0.1: " << ec.message();
    loop_.reset();
    return false;
  }
  // Port 0 let the system choose, so the real number is read back.
  port_ = loop_->acceptor.local_endpoint(ec).port();
  struct Acceptor {
    HttpFileServer* server;
    void operator()() const {
      Loop& loop = *server->loop_;
      HttpFileServer* owner = server;
      loop.acceptor.async_accept([owner](beast::error_code error, tcp::socket socket) {
        if (error) return;  // the loop is stopping
        std::make_shared<Session>(std::move(socket), owner)->Read();
        Acceptor{owner}();
      });
    }
  };
  // The first accept is queued before the thread starts; with no work pending run() would return
  // at once. Each successful accept queues the next.
  Acceptor{this}();
  thread_ = std::thread([this] {
    try {
      loop_->io.run();
    } catch (const std::exception& e) {
      KEL_LOG(3) << "HTTP server stopped: " << e.what();
    }
  });
  KEL_LOG(1) << "HTTP server on 127.0.0.1:" << port_;
  return true;
}

void HttpFileServer::Shutdown() {
  if (!loop_) return;
  // stop() makes run() return without finishing pending operations, and the join makes sure no
  // handler still runs when the loop is destroyed. Records and targets stay, and Start may be
  // called again.
  loop_->io.stop();
  if (thread_.joinable()) thread_.join();
  loop_.reset();  // closes the acceptor and every connection
}

void HttpFileServer::SetUploadDirectory(const std::string& directory) {
  std::lock_guard<std::mutex> lock(mutex_);
  uploadDirectory_ = directory;
}

std::string HttpFileServer::UploadDirectory() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uploadDirectory_;
}

void HttpFileServer::SetObserver(std::function<void(const Upload*, const Download*)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

std::string HttpFileServer::AddUploadTarget(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string path = "/upload/" + std::to_string(nextTarget_++);
  uploadTargets_[path] = token;
  return path;
}

void HttpFileServer::AddDownload(const std::string& target, const std::string& localPath,
                                 const std::string& md5) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keyed by the decoded path, so "/files/a%20b" and "/files/a+b" are one entry, and a second
  // offer replaces the first. The file is not opened until a GET asks for it.
  downloads_[UrlDecode(target)] = Offered{localPath, md5};
}

bool HttpFileServer::TakeUploadTarget(const std::string& target, const std::string& token,
                                      int* status) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = uploadTargets_.find(target);
  if (it == uploadTargets_.end()) {
    *status = 404;
    return false;
  }
  // A wrong token leaves the target open for a later PUT. The check and the erase share one lock,
  // so a target is taken once.
  if (it->second != token) {
    *status = 403;
    return false;
  }
  uploadTargets_.erase(it);
  *status = 200;
  return true;
}

bool HttpFileServer::FindDownload(const std::string& target, const std::string& query,
                                  std::string* path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = downloads_.find(UrlDecode(target));
  if (it == downloads_.end() || QueryValue(query, "fileMd5") != it->second.md5) return false;
  *path = it->second.path;
  return true;
}

void HttpFileServer::Record(const Upload* upload, const Download* download) {
  std::function<void(const Upload*, const Download*)> observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (upload) uploads_.push_back(*upload);
    if (download) served_.push_back(*download);
    // The observer is copied so that it can be called outside the lock; it may then call Uploads()
    // or AddDownload(), which take mutex_ themselves.
    observer = observer_;
  }
  changed_.notify_all();
  if (observer) observer(upload, download);
}

std::vector<HttpFileServer::Upload> HttpFileServer::Uploads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uploads_;
}

std::vector<HttpFileServer::Download> HttpFileServer::Downloads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return served_;
}

// Counts the records since the server was created, refused uploads included, so a count already
// reached returns true at once; false means the time ran out.
bool HttpFileServer::WaitForUploads(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return uploads_.size() >= count; });
}

bool HttpFileServer::WaitForDownloads(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return served_.size() >= count; });
}

}  // namespace kelcast
