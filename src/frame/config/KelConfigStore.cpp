/*
 * Keeps text values in one mutex-guarded map and converts them to numbers or booleans on each
 * read. GetInt and GetBool go through Get, which copies the value out under the lock, so their
 * parsing runs unlocked. LoadFile parses into a local map and swaps it in at the end, so readers
 * see either the old set or the new one.
 */
#include "frame/config/KelConfigStore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "frame/KelLog.h"

namespace kelcast {

namespace {

std::string Trim(const std::string& text) {
  const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  auto begin = std::find_if(text.begin(), text.end(), notSpace);
  // base() of the reverse search is one past the last non-space character. For blank text it is
  // begin() while the forward search gives end(), so the range test below yields an empty string.
  auto end = std::find_if(text.rbegin(), text.rend(), notSpace).base();
  return begin < end ? std::string(begin, end) : std::string();
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

KelConfigStore& KelConfigStore::Instance() {
  // Function-local static: constructed and loaded exactly once, thread-safe.
  static KelConfigStore* store = [] {
    auto* created = new KelConfigStore();  // never destroyed: callers may run during exit
    const char* path = std::getenv(KelConfigKeys::kConfigEnv);
    if (path != nullptr && *path != '\0') {
      created->LoadFile(path);
    }
    return created;
  }();
  return *store;
}

std::string KelConfigStore::Get(const std::string& key, const std::string& fallback) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  return it == values_.end() ? fallback : it->second;
}

int KelConfigStore::GetInt(const std::string& key, int fallback) const {
  const std::string text = Get(key);
  if (text.empty()) {
    return fallback;
  }
  // strtol reports overflow through errno and does not clear it on success, so a stale ERANGE
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  const bool whole = end != text.c_str() && *end == '\0';
  // "12x" fails the whole-number test; "3000000000" fits a 64-bit long and is caught by the
  // INT_MAX test instead.
  if (!whole || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    return fallback;
  }
  return static_cast<int>(value);
}

bool KelConfigStore::GetBool(const std::string& key, bool fallback) const {
  const std::string text = Lower(Get(key));
  if (text == "1" || text == "true" || text == "yes") {
    return true;
  }
  if (text == "0" || text == "false" || text == "no") {
    return false;
  }
  return fallback;
}

void KelConfigStore::Set(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_[key] = value;
}

bool KelConfigStore::LoadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    // A failed open also drops values stored earlier with Set.
    Reset();
    KEL_LOG(2) << "config file " << path << " cannot be opened, using defaults";
    return false;
  }
  std::map<std::string, std::string> loaded;
  int badLines = 0;
  int firstBad = 0;
  int lineNo = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++lineNo;
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') {
      continue;
    }
    const auto eq = trimmed.find('=');
    const std::string key = eq == std::string::npos ? std::string() : Trim(trimmed.substr(0, eq));
    if (key.empty()) {
      if (badLines++ == 0) {
        firstBad = lineNo;
      }
      continue;
    }
    // Only the first '=' splits, so "a=b=c" stores "b=c" under "a". A repeated key keeps its last
    // value.
    loaded[key] = Trim(trimmed.substr(eq + 1));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.swap(loaded);
  }
  if (badLines > 0) {
    // One line per load, however broken the file, so a bad file cannot flood the log.
    KEL_LOG(2) << "config file " << path << ": " << badLines
               << " malformed line(s) skipped, first at line " << firstBad;
    return false;
  }
  return true;
}

void KelConfigStore::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.clear();
}

}  // namespace kelcast
