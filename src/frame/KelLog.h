// One logging helper for the whole library.
//
// Every line goes through glog carrying the source file's name (without folder
// or extension), the line, the qualified function name and a severity:
// 1 information, 2 warning, 3 error. No severity ends the process.
//
//   KEL_LOG(1) << "VideoCapturer thread start";
//
// The text of a line starts with the function name and ": " so that a LogSink
// (tests) sees it: "KelMediaVideoCapturer::WorkingFunc: VideoCapturer thread start".
#pragma once

#include <glog/logging.h>

#include <string>

namespace kelcast {

namespace KelLog {

// "KelMediaVideoCapturer::WorkingFunc" from __PRETTY_FUNCTION__.
std::string QualifiedName(const char* prettyFunction);

// "KelMediaVideoCapturer" from "/x/y/KelMediaVideoCapturer.cpp".
const char* SourceName(const char* path);

// Maps 1/2/3 to glog INFO/WARNING/ERROR; anything else is information.
google::LogSeverity ToGlogSeverity(int severity);

// Starts glog once (stderr output, no files) unless a host sink is
// installed (kelcast/KelLogSink.h), which leaves glog's process-wide state to
// the host; safe to call from anywhere.
void EnsureInitialised();

// Set by KelLogSink while a host sink is installed.
void SetHostSinkInstalled(bool installed);
// True on a thread while it hands one of the library's own lines to glog, so
// that the host sink forwards those and not the host's own glog lines.
bool WritingLibraryLine();

class Line {
 public:
  Line(const char* path, int line, int severity, const char* prettyFunction);
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  std::ostream& stream() { return message_.stream(); }

 private:
  std::string source_;  // outlives message_, which keeps a pointer to it
  google::LogMessage message_;
};

}  // namespace KelLog

#define KEL_LOG(severity) \
  ::kelcast::KelLog::Line(__FILE__, __LINE__, (severity), __PRETTY_FUNCTION__).stream()

}  // namespace kelcast
