/*
 * Collects the newest error text from glog and sets how much logging reaches the terminal. Setup
 * registers one process-wide sink before it picks a mode, so errors are captured in verbose and
 * quiet runs alike. LastError reads that sink's text under the sink's own mutex, because log lines
 * can come from other threads.
 */
#include "tools/cli/CliLog.h"

#include <mutex>

#include <glog/logging.h>

extern "C" {
#include <libavutil/log.h>
}

#include "frame/KelDiagnostics.h"
#include "frame/KelLog.h"

namespace kelcast {

namespace {

class LastErrorSink : public google::LogSink {
 public:
  void send(google::LogSeverity severity, const char*, const char*, int, const ::tm*,
            const char* message, size_t length) override {
    if (severity < google::GLOG_ERROR) return;
    std::string text(message, length);
    // "Class::Function: what happened" -> "what happened"
    const size_t colon = text.find(": ");
    // The prefix goes only when no space comes before the colon. "A::B: no device" becomes "no
    // device", while "cannot open: busy" stays whole because its first space comes earlier.
    if (colon != std::string::npos && text.find(' ') > colon) text.erase(0, colon + 2);
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = std::move(text);
  }
  std::string Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  std::string last_;  // guarded by mutex_
};

LastErrorSink* g_sink = nullptr;  // set once by Setup, never destroyed
bool g_verbose = false;

}  // namespace

void CliLog::Setup(bool verbose) {
  g_verbose = verbose;
  KelLog::EnsureInitialised();
  g_sink = new LastErrorSink();
  google::AddLogSink(g_sink);
  if (verbose) {
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_INFO;
    return;
  }
  // Nothing to standard error and no log files; the sink still sees errors.
  FLAGS_logtostderr = false;
  FLAGS_alsologtostderr = false;
  // This is one above the highest severity, so errors do not reach standard error either.
  FLAGS_stderrthreshold = google::NUM_SEVERITIES;
  for (int severity = 0; severity < google::NUM_SEVERITIES; ++severity)
    google::SetLogDestination(severity, "");
  FLAGS_minloglevel = google::GLOG_ERROR;
  av_log_set_level(AV_LOG_QUIET);
  KelDiagnostics::SetEnabled(false);
}

bool CliLog::Verbose() { return g_verbose; }

std::string CliLog::LastError() { return g_sink ? g_sink->Last() : std::string(); }

}  // namespace kelcast
