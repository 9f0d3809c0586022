// Extracts a whole zip archive into a folder, over libzip.
//
//   zipper::Unzipper unzipper(path, "");
//   if (!unzipper.ok()) { ... unzipper.error() ... }
//   unzipper.extract(destination, false);
//   unzipper.close();
//
// Archives come from other devices, so extraction never writes outside the
// destination: entries whose names hold "..", start at a root ("/", "\",
// "C:") or are symbolic links are skipped, each with a log line, and files are
// created without following a link already standing at their place.
//
// Errors are reported through ok()/error() and extract's result; nothing
// throws. One owner, one thread; close() is idempotent and the destructor calls it.
#pragma once

#include <string>

typedef struct zip zip_t;

namespace zipper {

class Unzipper {
 public:
  // Opens the archive at `zipPath` (narrow path). An empty password reads
  // unencrypted archives only.
  Unzipper(const std::string& zipPath, const std::string& password);
  ~Unzipper();
  Unzipper(const Unzipper&) = delete;
  Unzipper& operator=(const Unzipper&) = delete;

  // False when the archive could not be opened or a read failed; error() says why.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Extracts every entry below `destination` (created when missing). With
  // `replace` false a file that already exists is left as it is and its entry
  // skipped, so that nothing the user had is lost. True when every entry was
  // extracted; skipped and failed entries are logged.
  bool extract(const std::string& destination, bool replace);
  void close();

  // Whether an entry name stays below the destination: no empty, "." or ".."
  // component, no root, no drive letter. Exposed for tests.
  static bool IsContainedName(const std::string& name);

 private:
  bool ExtractEntry(long long index, const std::string& destination, bool replace);

  zip_t* archive_ = nullptr;  // owned; null once closed or when opening failed
  std::string error_;
};

}  // namespace zipper
