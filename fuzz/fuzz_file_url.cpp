// Feeds arbitrary text to the rules that handle what the device sends for
// the HTTP file exchange: the server-address rule, URL encoding, the wrapped
// texts, offered file names and archive entry names. Besides not crashing,
// each result must keep its promise: an encoded text holds only unreserved
// bytes, "+" and %XX; a local name is one usable component; an entry name
// accepted for extraction never climbs out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frame/KelLog.h"
#include "transfer/FileTransferRules.h"
#include "transfer/Unzipper.h"

using namespace kelcast;

namespace {

constexpr size_t kMaxInput = 4096;

bool Unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void Check(bool promise) {
  if (!promise) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KelLog::EnsureInitialised();
  FLAGS_minloglevel = google::GLOG_FATAL;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string replaced = FileTransferRules::ReplaceServerAddress(text, "10.1.2.3");
  Check(FileTransferRules::ReplaceServerAddress(text, "") == text);
  (void)replaced;

  const std::string encoded = FileTransferRules::UrlEncode(text);
  Check(encoded.size() <= text.size() * 3);
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '%') {
      Check(i + 2 < encoded.size());
      i += 2;
    } else {
      Check(Unreserved(c) || c == '+');
    }
  }

  const std::string stripped = FileTransferRules::StripWrapping(text);
  Check(stripped.size() == (text.size() < 3 ? 0 : text.size() - 3));

  std::string local;
  if (FileTransferRules::LocalNameFor(text, &local)) {
    Check(!local.empty() && local != "." && local != "..");
    Check(local.find_first_of(std::string("/\\\0", 3)) == std::string::npos);
  }

  const std::string url = FileTransferRules::DownloadUrl(text, text, "id", "md5");
  Check(url.find("?identifier=id&fileMd5=md5") != std::string::npos);

  if (zipper::Unzipper::IsContainedName(text)) {
    Check(text[0] != '/' && text[0] != '\\');
    std::string component;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == '/' || text[i] == '\\') {
        Check(component != "..");
        component.clear();
      } else {
        component += text[i];
      }
    }
  }
  return 0;
}
