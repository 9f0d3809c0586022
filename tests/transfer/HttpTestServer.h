// A real nginx on a free 127.0.0.1 port for the transfer tests, started from
// a configuration in its own temporary folder (every temp and log path
// inside it) and stopped by its pid.
//
//   GET  /files/NAME   the files put with AddFile (sizes announced)
//   PUT  /upload/NAME  stored by the dav module (201 new, 204 replaced)
//   PUT  /ok/NAME      answered 200 with the body "stored"
//   PUT  /fail/NAME    answered 500
//   *    /drop/NAME    the connection closed without an answer (nginx's 444)
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kelcast {

class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();  // stops the server and removes its folder

  // False (with the reason in Error()) when nginx is missing or does not come up.
  bool Start();
  void Stop();
  static bool Available();

  uint16_t Port() const { return port_; }
  const std::string& Error() const { return error_; }
  // The folder nginx serves /files/ from and stores /upload/ into.
  std::string FilesDir() const { return dir_ + "/www/files"; }
  std::string UploadDir() const { return dir_ + "/www/upload"; }
  void AddFile(const std::string& name, const std::string& content) const;
  // One line per request: "METHOD URI STATUS token=.. file=.. md5=.. id=.. length=.. chunked=..".
  std::string AccessLog() const;
  // nginx writes a request's line after it answered: waits for a line holding `needle`.
  bool WaitForAccess(const std::string& needle, int timeoutMs = 5000) const;

 private:
  bool WriteConfig();
  bool WaitReady(int timeoutMs);

  std::string dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace kelcast
