/*
 * Runs nginx as a direct child of the test process, with its configuration, logs and content in
 * one temporary folder. Start picks a port, writes the configuration for it, forks and polls until
 * the port accepts a connection, and begins again with another port if that fails. pid_ is the
 * shared state: above zero it names a child still to be reaped, and both WaitReady and Stop set it
 * back to -1 once that is done. Files can be added only after Start, which creates the folders.
 */
#include "transfer/HttpTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace kelcast;

namespace fs = std::filesystem;

namespace {

const char* kNginx = "/usr/sbin/nginx";

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was; 0 is returned
// on failure. The port is released again on close, so another process may take it before nginx
// does, which the repeated attempts in Start allow for.
uint16_t FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(s);
  return port;
}

bool CanConnect(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return ok;
}

}  // namespace

HttpTestServer::HttpTestServer() {
  // mkdtemp writes the final name over the X characters, so this must be a writable array. On
  // failure dir_ stays empty and Start refuses.
  char pattern[] = "/tmp/kel_nginx_XXXXXX";
  if (mkdtemp(pattern) != nullptr) dir_ = pattern;
}

HttpTestServer::~HttpTestServer() {
  // nginx has to be gone before its folder is removed, or it could still write there.
  Stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
}

bool HttpTestServer::Available() { return access(kNginx, X_OK) == 0; }

bool HttpTestServer::WriteConfig() {
  std::error_code ec;
  fs::create_directories(FilesDir(), ec);
  fs::create_directories(UploadDir(), ec);
  fs::create_directories(dir_ + "/temp", ec);
  std::ofstream conf(dir_ + "/nginx.conf");
  // Without daemon and master process the forked child is itself the server, so pid_ is the right
  // process to signal and reap. A client_max_body_size of 0 turns the size limit off, which the
  // upload of 3 GiB needs. A request header that is absent is logged as "-", hence "chunked=-" for
  // a plain upload.
  conf << "daemon off;\n"
          "master_process off;\n"
          "worker_processes 1;\n"
          "pid " << dir_ << "/nginx.pid;\n"
          "error_log " << dir_ << "/error.log;\n"
          "events { worker_connections 64; }\n"
          "http {\n"
          "  log_format kel '$request_method $request_uri $status token=$http_token "
          "file=$http_filename md5=$http_md5sum id=$http_identifier "
          "length=$content_length chunked=$http_transfer_encoding';\n"
          "  access_log " << dir_ << "/access.log kel;\n"
          "  client_body_temp_path " << dir_ << "/temp/body;\n"
          "  proxy_temp_path " << dir_ << "/temp/proxy;\n"
          "  fastcgi_temp_path " << dir_ << "/temp/fastcgi;\n"
          "  uwsgi_temp_path " << dir_ << "/temp/uwsgi;\n"
          "  scgi_temp_path " << dir_ << "/temp/scgi;\n"
          "  client_max_body_size 0;\n"
          "  default_type application/octet-stream;\n"
          "  server {\n"
          "    listen 127.0.0.1:" << port_ << ";\n"
          "    root " << dir_ << "/www;\n"
          "    location /files/ { }\n"
          "    location /upload/ { dav_methods PUT; create_full_put_path on; }\n"
          "    location /ok/ { return 200 \"stored\"; }\n"
          "    location /fail/ { return 500; }\n"
          "    location /drop/ { return 444; }\n"
          "  }\n"
          "}\n";
  return conf.good();
}

bool HttpTestServer::WaitReady(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {  // it died
      // waitpid has reaped the child, so its number may be reused; forgetting it keeps Stop from
      // signalling a stranger.
      pid_ = -1;
      return false;
    }
    if (CanConnect(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool HttpTestServer::Start() {
  if (!Available()) {
    error_ = std::string(kNginx) + " is not installed";
    return false;
  }
  if (dir_.empty()) {
    error_ = "no temporary folder";
    return false;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreePort();
    if (port_ == 0 || !WriteConfig()) continue;
    pid_ = fork();
    if (pid_ == 0) {
      // execl returns only on failure. _exit then ends the child without running the exit handlers
      // or flushing the buffers it inherited from the test process.
      execl(kNginx, kNginx, "-p", dir_.c_str(), "-c", (dir_ + "/nginx.conf").c_str(), "-e",
            (dir_ + "/error.log").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ > 0 && WaitReady(5000)) return true;
    // Ends an nginx that is alive but did not answer in time; if WaitReady already reaped it, this
    // does nothing.
    Stop();
  }
  std::ifstream log(dir_ + "/error.log");
  error_ = "nginx did not start: " + std::string(std::istreambuf_iterator<char>(log), {});
  return false;
}

void HttpTestServer::Stop() {
  // The guard matters beyond repeated calls: kill with -1 would signal every process the user may
  // signal, and with 0 the whole process group.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

void HttpTestServer::AddFile(const std::string& name, const std::string& content) const {
  // The temporary stream is closed at the end of the statement, so the content is on disk before a
  // request can ask for it.
  std::ofstream(FilesDir() + "/" + name, std::ios::binary) << content;
}

std::string HttpTestServer::AccessLog() const {
  std::ifstream log(dir_ + "/access.log");
  return std::string(std::istreambuf_iterator<char>(log), {});
}

bool HttpTestServer::WaitForAccess(const std::string& needle, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The log is read afresh on each round and searched before the deadline is checked, so even a
  // timeout of 0 looks once.
  while (AccessLog().find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
