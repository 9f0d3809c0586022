#include "kelcast/KelLogSink.h"

#include <glog/logging.h>

#include <memory>
#include <mutex>
#include <utility>

#include "frame/KelLog.h"

namespace kelcast {

namespace {

// Forwards the library's own lines at its level and above to the host.
class ForwardingSink : public google::LogSink {
 public:
  ForwardingSink(KelLogLevel level, KelLogSink::Callback callback)
      : level_(level), callback_(std::move(callback)) {}

  void send(google::LogSeverity severity, const char* /*full_filename*/,
            const char* base_filename, int line, const google::LogMessageTime& /*time*/,
            const char* message, size_t message_len) override {
    if (!KelLog::WritingLibraryLine()) return;
    const KelLogLevel level = severity >= google::GLOG_ERROR     ? KelLogLevel::kError
                              : severity == google::GLOG_WARNING ? KelLogLevel::kWarning
                                                                 : KelLogLevel::kInfo;
    if (static_cast<int>(level) < static_cast<int>(level_)) return;
    // No exception may leave a glog sink (nor the library).
    try {
      callback_(level, base_filename ? base_filename : "", line, std::string(message, message_len));
    } catch (...) {
    }
  }

 private:
  const KelLogLevel level_;
  const KelLogSink::Callback callback_;
};

std::mutex g_mutex;
std::unique_ptr<ForwardingSink> g_sink;  // guarded by g_mutex

}  // namespace

void KelLogSink::Install(KelLogLevel level, Callback callback) {
  if (!callback) {
    Remove();
    return;
  }
  auto sink = std::make_unique<ForwardingSink>(level, std::move(callback));
  std::lock_guard<std::mutex> lock(g_mutex);
  KelLog::SetHostSinkInstalled(true);
  // RemoveLogSink waits for a line being delivered to the old sink.
  if (g_sink) google::RemoveLogSink(g_sink.get());
  google::AddLogSink(sink.get());
  g_sink = std::move(sink);
}

void KelLogSink::Remove() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_sink) return;
  google::RemoveLogSink(g_sink.get());
  g_sink.reset();
  KelLog::SetHostSinkInstalled(false);
}

bool KelLogSink::Installed() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_sink != nullptr;
}

}  // namespace kelcast
