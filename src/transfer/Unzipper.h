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
// Archives can also be bombs: extract() refuses an archive as a whole, before
// writing anything, when it has more entries than Limits::maxEntries or its
// entries declare more bytes than Budget() allows (the configured maximum,
// never more than the destination's free space less a margin); and it stops
// at an entry that turns out larger than it declared, removing that entry's
// part and extracting nothing further. refused() then says so.
//
// Errors are reported through ok()/error() and extract's result; nothing
// throws. One owner, one thread; close() is idempotent and the destructor calls it.
#pragma once

#include <string>

typedef struct zip zip_t;

namespace kelcast {

namespace zipper {

class Unzipper {
 public:
  struct Limits {
    long long maxBytes = 4294967296LL;        // uncompressed bytes of all entries
    long long maxEntries = 65535;
    long long freeMarginBytes = 134217728LL;  // left free on the destination (128 MiB)
  };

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

  // The bounds the next extract() applies; the defaults above until set.
  void setLimits(const Limits& limits) { limits_ = limits; }
  // True when the last extract() refused the archive (see above); error() says why.
  bool refused() const { return refused_; }
  // The bytes an extraction may write: `maxBytes`, and never more than
  // `freeBytes` less `marginBytes` (0 when the margin is not free).
  static long long Budget(long long maxBytes, long long freeBytes, long long marginBytes);

  // Whether an entry name stays below the destination: no empty, "." or ".."
  // component, no root, no drive letter. Exposed for tests.
  static bool IsContainedName(const std::string& name);

 private:
  // Whether the archive as a whole stays within limits_ for `destination`;
  // sets refused_ and error_ when it does not.
  bool WithinLimits(const std::string& destination);
  bool ExtractEntry(long long index, const std::string& destination, bool replace);
  void Refuse(const std::string& why);

  // The system's part (Unzipper.posix.cpp / Unzipper.win32.cpp). Paths are UTF-8.
  // A folder at `path`, made when missing; false when something else, a
  // link among them, stands there.
  static bool MakeFolder(const std::string& path);
  // The bytes free for us on the volume of `path`; -1 when not known (`why`).
  static long long FreeBytes(const std::string& path, std::string* why);
  // A new file at `path`, never written through a link standing there: with
  // `replace` an existing plain file is emptied, without it an existing name
  // fails with `*exists` set. Null on failure, with `why`.
  static void* CreateEntryFile(const std::string& path, bool replace, bool* exists,
                               std::string* why);
  static bool WriteEntryFile(void* file, const char* data, size_t bytes, std::string* why);
  static void CloseEntryFile(void* file);
  static void RemoveEntryFile(const std::string& path);

  zip_t* archive_ = nullptr;  // owned; null once closed or when opening failed
  std::string error_;
  Limits limits_;
  bool refused_ = false;
};

}  // namespace zipper

}  // namespace kelcast
