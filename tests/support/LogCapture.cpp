/*
 * Registers itself with glog as a sink, so that lines logged during its life are copied into a
 * list the tests query. One mutex guards the list, since send runs on whichever thread logs.
 */
#include "support/LogCapture.h"

#include "frame/KelLog.h"

namespace kelcast {

LogCapture::LogCapture() {
  KelLog::EnsureInitialised();
  google::AddLogSink(this);
}

LogCapture::~LogCapture() { google::RemoveLogSink(this); }

void LogCapture::send(google::LogSeverity severity, const char*, const char* base_filename, int,
                      const google::LogMessageTime&, const char* message, size_t message_len) {
  // GLOG_ERROR and GLOG_FATAL both become 3, GLOG_WARNING becomes 2 and GLOG_INFO becomes 1.
  int kel = severity == google::GLOG_WARNING ? 2 : severity >= google::GLOG_ERROR ? 3 : 1;
  std::lock_guard<std::mutex> lock(mutex_);
  // The length bounds the copy, so the text needs no terminating null.
  entries_.push_back({kel, base_filename, std::string(message, message_len)});
}

std::vector<LogCapture::Entry> LogCapture::Entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

int LogCapture::Count(const std::string& needle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& e : entries_) n += e.text.find(needle) != std::string::npos;
  return n;
}

int LogCapture::Count(const std::string& needle, int severity) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& e : entries_)
    n += e.severity == severity && e.text.find(needle) != std::string::npos;
  return n;
}

}  // namespace kelcast
