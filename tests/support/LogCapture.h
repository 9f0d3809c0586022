// Captures the glog lines written while it lives, for tests whose only visible
// effect is a log line.
#pragma once

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

namespace kelcast {

class LogCapture : public google::LogSink {
 public:
  struct Entry {
    int severity;       // 1 information, 2 warning, 3 error
    std::string file;   // source name as logged
    std::string text;   // "Class::Function: message"
  };

  LogCapture();
  ~LogCapture() override;

  void send(google::LogSeverity severity, const char* full_filename, const char* base_filename,
            int line, const google::LogMessageTime& time, const char* message,
            size_t message_len) override;

  std::vector<Entry> Entries() const;
  // Lines whose text contains `needle`.
  int Count(const std::string& needle) const;
  int Count(const std::string& needle, int severity) const;
  bool Contains(const std::string& needle) const { return Count(needle) > 0; }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace kelcast
