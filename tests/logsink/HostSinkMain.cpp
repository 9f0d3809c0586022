// A host that installs a log sink before the library writes anything: the
// library leaves glog's process-wide state alone while the sink is installed,
// and starts glog as before (standard error) once it is removed. Its own
// program, as every test binary writes lines before its tests run. Exit code
// 0 when all holds.
#include <glog/logging.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frame/KelLog.h"
#include "kelcast/KelLogSink.h"

using namespace kelcast;

int main() {
  int failures = 0;
  auto check = [&failures](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "FAILED: %s\n", what);
      ++failures;
    }
  };
  std::vector<std::string> lines;  // written on this thread only
  KelLogSink::Install(KelLogLevel::kInfo,
                      [&lines](KelLogLevel, const std::string&, int, const std::string& text) {
                        lines.push_back(text);
                      });
  KEL_LOG(1) << "while the host's sink is installed";
  check(!google::IsGoogleLoggingInitialized(), "glog started although the host installed a sink");
  check(!FLAGS_logtostderr, "logtostderr set although the host installed a sink");
  check(lines.size() == 1 && lines[0].find("while the host's sink") != std::string::npos,
        "the sink received the line");

  KelLogSink::Remove();
  KEL_LOG(1) << "after the sink is removed";
  check(google::IsGoogleLoggingInitialized(), "glog started after the sink was removed");
  check(FLAGS_logtostderr, "logtostderr set after the sink was removed");
  check(lines.size() == 1, "no line after removal reached the old callback");
  if (failures != 0) return 1;
  // Read by the test's verdict: a program that never ran says nothing.
  std::printf("all checks held\n");
  return 0;
}
