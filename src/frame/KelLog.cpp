#include "frame/KelLog.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace kelcast {

namespace KelLog {

std::string QualifiedName(const char* pretty) {
  // Cut the argument list: the first '(' at template depth 0.
  std::string s(pretty);
  int depth = 0;
  size_t open = std::string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (c == '(' && depth == 0) {
      // "operator()" keeps its own parentheses.
      if (i >= 8 && s.compare(i - 8, 8, "operator") == 0) {
        i += 1;
        continue;
      }
      open = i;
      break;
    }
  }
  if (open != std::string::npos) s.erase(open);
  // Drop the return type: the last space at template depth 0.
  depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (c == ' ' && depth == 0) start = i + 1;
  }
  s.erase(0, start);
  // Template arguments of the function itself are noise in a log line.
  if (!s.empty() && s.back() == '>') {
    depth = 0;
    for (size_t i = s.size(); i-- > 0;) {
      if (s[i] == '>') ++depth;
      else if (s[i] == '<' && --depth == 0) {
        s.erase(i);
        break;
      }
    }
  }
  while (!s.empty() && (s.front() == '*' || s.front() == '&')) s.erase(0, 1);
  return s;
}

const char* SourceName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

google::LogSeverity ToGlogSeverity(int severity) {
  switch (severity) {
    case 2: return google::GLOG_WARNING;
    case 3: return google::GLOG_ERROR;
    default: return google::GLOG_INFO;
  }
}

namespace {
std::atomic<bool> g_hostSink{false};
std::atomic<bool> g_initialised{false};
std::mutex g_initMutex;
thread_local bool t_writingLibraryLine = false;
}  // namespace

void EnsureInitialised() {
  if (g_initialised.load(std::memory_order_acquire)) return;
  // The host that installed a sink owns glog's flags; the library starts glog
  // only once no sink is installed (at the first line after its removal).
  if (g_hostSink.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(g_initMutex);
  if (g_initialised.load(std::memory_order_relaxed)) return;
  if (!google::IsGoogleLoggingInitialized()) {
    FLAGS_logtostderr = true;
    google::InitGoogleLogging("kelcast");
  }
  g_initialised.store(true, std::memory_order_release);
}

void SetHostSinkInstalled(bool installed) { g_hostSink.store(installed, std::memory_order_release); }

bool WritingLibraryLine() { return t_writingLibraryLine; }

namespace {
// glog prints the file name it is given; strip the extension so lines name the
// source the way the rest of the system does ("KelMediaVideoPusher").
std::string BaseWithoutExtension(const char* path) {
  std::string name = SourceName(path);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  EnsureInitialised();
  return name;
}
}  // namespace

Line::Line(const char* path, int line, int severity, const char* prettyFunction)
    : source_(BaseWithoutExtension(path)),
      message_(source_.c_str(), line, ToGlogSeverity(severity)) {
  message_.stream() << QualifiedName(prettyFunction) << ": ";
}

Line::~Line() {
  // glog hands the line to its sinks inside Flush, on this thread; the
  // message's own destructor then finds it flushed.
  t_writingLibraryLine = true;
  message_.Flush();
  t_writingLibraryLine = false;
}

}  // namespace KelLog

}  // namespace kelcast
