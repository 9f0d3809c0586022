/*
 * Extracts a zip archive through libzip in two stages. First the entry count and the declared
 * sizes are checked against the limits and the free space; then each entry has its name checked,
 * its folders made and its data copied in chunks through file functions that each system
 * implements. A skipped or failed entry makes the result false but the loop goes on, while a
 * refusal sets refused_ and ends it.
 */
#include "transfer/Unzipper.h"

#include <zip.h>

#include <algorithm>
#include <vector>

#include "frame/KelLog.h"

namespace kelcast {

namespace zipper {
namespace {

// Splits at both kinds of slash and drops empty parts, so "a//b\c" gives a, b and c.
// IsContainedName and ExtractEntry both use it, so the parts that were checked are the parts that
// build the path.
std::vector<std::string> Components(const std::string& name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// A trailing slash marks a folder entry, for which ExtractEntry makes folders and writes no file.
bool IsDirectoryName(const std::string& name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// The file type bits of a Unix mode as zip archives record it (the upper 16
// bits of the external attributes), whatever system reads the archive.
constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixSymbolicLink = 0120000;

}  // namespace

Unzipper::Unzipper(const std::string& zipPath, const std::string& password) {
  int code = 0;
  // ZIP_CHECKCONS adds libzip's stricter consistency checks, and an archive that does not pass
  // them fails to open. The reason comes back in code because there is no archive handle to ask.
  archive_ = zip_open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (archive_ == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    error_ = std::string("cannot open ") + zipPath + ": " + zip_error_strerror(&error);
    zip_error_fini(&error);
    return;
  }
  if (!password.empty() && zip_set_default_password(archive_, password.c_str()) != 0) {
    error_ = "cannot set the archive's password";
  }
}

Unzipper::~Unzipper() { close(); }

void Unzipper::close() {
  if (archive_ != nullptr) {
    zip_discard(archive_);  // opened read-only: nothing to write back
    archive_ = nullptr;
  }
}

bool Unzipper::IsContainedName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // "C:..." is rooted on Windows
  const std::vector<std::string> parts = Components(name);
  if (parts.empty()) return false;
  for (const std::string& part : parts) {
    // Whole components are compared, so "a/../b" is rejected while "a..b/c" passes.
    if (part == "..") return false;
  }
  return true;
}

long long Unzipper::Budget(long long maxBytes, long long freeBytes, long long marginBytes) {
  // With 1000 bytes free and a margin of 200 the room is 800: a maximum of 500 gives 500, a
  // maximum of 2000 gives 800. With only 150 free the room is 0.
  const long long room = freeBytes > marginBytes ? freeBytes - marginBytes : 0;
  // The outer max turns a negative maximum into 0, so the cast to unsigned in WithinLimits cannot
  // make a huge budget of it.
  return std::max(0LL, std::min(maxBytes, room));
}

void Unzipper::Refuse(const std::string& why) {
  // Ends the loop in extract, so one refused entry stops those after it as well.
  refused_ = true;
  error_ = "archive refused: " + why;
  KEL_LOG(3) << error_;
}

bool Unzipper::WithinLimits(const std::string& destination) {
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  if (count > limits_.maxEntries) {
    Refuse(std::to_string(count) + " entries, at most " + std::to_string(limits_.maxEntries) +
           " are extracted");
    return false;
  }
  unsigned long long declared = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    // One entry without a stated size refuses the whole archive, because the sum would no longer
    // bound what gets written.
    if (zip_stat_index(archive_, i, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
      Refuse("the size of entry " + std::to_string(i) + " is not known");
      return false;
    }
    declared += std::min<unsigned long long>(st.size, 1ULL << 62);  // no overflow
  }
  std::string why;
  long long freeBytes = FreeBytes(destination, &why);
  if (freeBytes < 0) {
    freeBytes = 1LL << 62;  // unknown: only the configured maximum applies
    KEL_LOG(2) << "the free space of " << destination << " is not known: " << why;
  }
  const long long budget = Budget(limits_.maxBytes, freeBytes, limits_.freeMarginBytes);
  // A sum equal to the budget still passes.
  if (declared > static_cast<unsigned long long>(budget)) {
    Refuse("its entries hold " + std::to_string(declared) + " bytes, at most " +
           std::to_string(budget) + " may be written to " + destination + " (limit " +
           std::to_string(limits_.maxBytes) + ", " + std::to_string(freeBytes) + " free)");
    return false;
  }
  return true;
}

bool Unzipper::extract(const std::string& destination, bool replace) {
  refused_ = false;
  if (archive_ == nullptr) {
    if (error_.empty()) error_ = "archive is closed";
    return false;
  }
  // Comes before WithinLimits, which asks for the free space of this very folder.
  if (!MakeFolder(destination)) {
    error_ = "cannot create " + destination;
    return false;
  }
  if (!WithinLimits(destination)) return false;
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  bool all = true;
  for (zip_int64_t i = 0; i < count && !refused_; ++i) {
    // ExtractEntry stands left of the && so that it runs even after an earlier entry failed. The
    // other way round, the first failure would skip all the rest.
    all = ExtractEntry(i, destination, replace) && all;
  }
  return all && !refused_;
}

bool Unzipper::ExtractEntry(long long index, const std::string& destination, bool replace) {
  const char* rawName = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
  const std::string name = rawName != nullptr ? rawName : "";
  if (!IsContainedName(name)) {
    KEL_LOG(2) << "entry skipped, its name leaves the destination: \"" << name << "\"";
    return false;
  }
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // The upper 16 bits hold a Unix mode only when the entry was made on Unix, hence the test of
  // system. A mode of 0120777 masked with kUnixTypeMask leaves 0120000, a link.
  if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) == 0 &&
      system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixTypeMask) == kUnixSymbolicLink) {
    KEL_LOG(2) << "entry skipped, symbolic links are not extracted: \"" << name << "\"";
    return false;
  }

  // Folders on the way, each checked not to be a link.
  const std::vector<std::string> parts = Components(name);
  const bool isFolder = IsDirectoryName(name);
  std::string path = destination;
  if (!path.empty() && path.back() != '/') path += '/';
  // "a/b/c.txt" has the folders a and b, while in "a/b/" both parts are folders. IsContainedName
  // has ruled out an empty list, so the subtraction cannot wrap.
  const size_t folders = isFolder ? parts.size() : parts.size() - 1;
  for (size_t i = 0; i < folders; ++i) {
    path += parts[i];
    // Each level is checked before the next is built on it, since the system would follow a link
    // higher up when resolving the longer path.
    if (!MakeFolder(path)) {
      KEL_LOG(3) << "entry skipped, cannot create the folder " << path;
      return false;
    }
    path += '/';
  }
  if (isFolder) return true;
  path += parts.back();

  bool exists = false;
  std::string why;
  void* file = CreateEntryFile(path, replace, &exists, &why);
  if (file == nullptr) {
    if (exists && !replace) {
      KEL_LOG(2) << "entry skipped, the file is already there: " << path;
    } else {
      KEL_LOG(3) << "entry skipped, cannot create " << path << ": " << why;
    }
    return false;
  }
  // The bytes the entry may give: what it declared (checked against the
  // budget before anything was written). libzip reads on past it.
  zip_stat_t st;
  // An unknown size counts as 0, so the first byte read would refuse the entry.
  const zip_uint64_t declared =
      zip_stat_index(archive_, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  zip_uint64_t total = 0;
  zip_file_t* entry = zip_fopen_index(archive_, index, 0);
  bool good = entry != nullptr;
  if (!good) {
    error_ = "cannot read entry " + name + ": " + zip_strerror(archive_);
  }
  char buffer[64 * 1024];
  while (good) {
    const zip_int64_t got = zip_fread(entry, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      error_ = "cannot read entry " + name + ": " + zip_file_strerror(entry);
      good = false;
      break;
    }
    total += static_cast<zip_uint64_t>(got);
    // Tested before the write, so a chunk that passes the declared size never reaches the file.
    // With 100000 declared, a first read of 65536 bytes is written, and a later one that brings
    // the total to 100001 is not.
    if (total > declared) {
      Refuse("entry \"" + name + "\" holds more than the " + std::to_string(declared) +
             " bytes it declared");
      good = false;
      break;
    }
    if (!WriteEntryFile(file, buffer, static_cast<size_t>(got), &why)) {
      KEL_LOG(3) << "cannot write " << path << ": " << why;
      good = false;
    }
  }
  if (entry != nullptr) zip_fclose(entry);
  // Closing must come before removal: the Windows part opens the file without sharing, and
  // deleting it would fail while the handle is open.
  CloseEntryFile(file);
  if (!good) {
    RemoveEntryFile(path);  // a part of an entry is worse than none
    KEL_LOG(3) << "entry not extracted: " << name;
  }
  return good;
}

}  // namespace zipper

}  // namespace kelcast
