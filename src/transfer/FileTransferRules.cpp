#include "transfer/FileTransferRules.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <boost/regex.hpp>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "frame/KelLog.h"
#include "platform/config/KelConfigStore.h"
#include "platform/keltools/ConfigCenter.h"

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Windows and Linux program and script types; opening any of them runs it.
constexpr std::array<const char*, 34> kRunnableExtensions = {
    ".exe", ".com", ".bat", ".cmd", ".msi", ".msp", ".scr", ".pif", ".cpl", ".dll",
    ".ps1", ".psm1", ".vbs", ".vbe", ".js", ".jse", ".wsf", ".wsh", ".hta", ".lnk",
    ".reg", ".jar", ".sh", ".bash", ".py", ".pl", ".rb", ".run", ".bin", ".appimage",
    ".desktop", ".deb", ".rpm", ".elf"};

constexpr std::array<const char*, 12> kRunnableTypes = {
    "application/x-msdownload",    "application/x-msdos-program", "application/x-ms-installer",
    "application/x-executable",    "application/x-elf",           "application/x-sh",
    "application/x-shellscript",   "text/x-shellscript",          "application/java-archive",
    "application/x-python-code",   "application/hta",             "application/x-bat"};

}  // namespace

std::string FileTransferRules::ReplaceServerAddress(const std::string& url, const std::string& serverIp) {
  if (serverIp.empty()) {
    return url;
  }
  static const boost::regex kAddress("\\b(?:\\d{1,3}\\.){3}\\d{1,3}\\b");
  try {
    return boost::regex_replace(url, kAddress, serverIp);
  } catch (const std::exception& e) {
    KEL_LOG(3) << "server address not applied: " << e.what();
    return url;
  }
}

std::string FileTransferRules::ApplyServerAddress(const std::string& url) {
  return ReplaceServerAddress(url, ConfigCenter::GetConfig(KelConfigKeys::kServerIP));
}

char FileTransferRules::ToHex(unsigned char value) {
  return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}

std::string FileTransferRules::UrlEncode(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += ToHex(c >> 4);
      out += ToHex(c & 0x0F);
    }
  }
  return out;
}

std::string FileTransferRules::StripWrapping(const std::string& text) {
  return text.size() < 3 ? std::string() : text.substr(1, text.size() - 3);
}

std::string FileTransferRules::FileNameOf(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool FileTransferRules::LocalNameFor(const std::string& offered, std::string* local) {
  if (offered.find('\0') != std::string::npos) {
    return false;
  }
  std::string name = offered;
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
    name.pop_back();
  }
  name = FileNameOf(name);
  if (name.empty() || name == "." || name == "..") {
    return false;
  }
  *local = name;
  return true;
}

std::string FileTransferRules::DownloadUrl(const std::string& url, const std::string& name,
                                           const std::string& identifier, const std::string& md5) {
  const size_t slash = url.rfind('/');
  const std::string base = slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
  return base + UrlEncode(name) + "?identifier=" + identifier + "&fileMd5=" + md5;
}

bool FileTransferRules::LooksRunnable(const std::string& path, const std::string& mimeType) {
  const std::string type = Lower(mimeType);
  for (const char* runnable : kRunnableTypes) {
    if (type == runnable) return true;
  }
  const std::string name = Lower(FileNameOf(path));
  for (const char* extension : kRunnableExtensions) {
    if (EndsWith(name, extension)) return true;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    return true;  // what cannot be examined is not opened
  }
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return true;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return true;
  unsigned char head[4] = {0, 0, 0, 0};
  const size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  const bool elf = got >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0;
  const bool dosProgram = got >= 2 && head[0] == 'M' && head[1] == 'Z';
  const bool script = got >= 2 && head[0] == '#' && head[1] == '!';
  return elf || dosProgram || script;
}
