#include "transfer/FileTransferRules.h"

#include <algorithm>
#include <array>
#include <boost/regex.hpp>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "frame/KelLog.h"
#include "frame/config/ConfigCenter.h"
#include "frame/config/KelConfigStore.h"
#include "platform/file/KelUtf8File.h"

namespace kelcast {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The types Windows runs, installs, mounts or hands to an interpreter or a
// handler that acts on their content when the shell opens them (programs,
// installers, scripts, shortcuts, shell and settings files, help and HTML
// applications, add-ins, disk images, certificates), after the lists of
// dangerous download and attachment types that mail clients and browsers
// keep; then the Linux ones. Lower case, without the dot.
const char* const kRunnableExtensions[] = {
    // Programs, libraries and drivers
    "exe", "com", "scr", "pif", "cpl", "dll", "ocx", "sys", "drv", "vxd",
    // Installers, packages and deployment manifests
    "msi", "msp", "mst", "msu", "msix", "msixbundle", "appx", "appxbundle", "appinstaller",
    "application", "appref-ms", "xbap", "gadget", "ppkg", "diagcab", "diagcfg", "diagpkg", "vsix",
    "vsmacros", "vsw", "vbp", "printerexport", "webpnp",
    // Command interpreters and the Windows Script Host
    "bat", "cmd", "js", "jse", "mjs", "vb", "vbs", "vbe", "wsf", "wsh", "ws", "wsc", "sct",
    // PowerShell and its predecessor's names
    "ps1", "ps1xml", "ps2", "ps2xml", "psc1", "psc2", "psd1", "psm1", "pssc", "cdxml", "msh",
    "msh1", "msh2", "mshxml", "msh1xml", "msh2xml",
    // HTML applications and help
    "hta", "htc", "htt", "chm", "hlp", "cnt", "hpj",
    // Shortcuts, shell command files and search, library and settings files
    "lnk", "url", "website", "scf", "shb", "shs", "xnk", "library-ms", "search-ms",
    "searchconnector-ms", "settingcontent-ms", "appcontent-ms", "theme", "themepack",
    "deskthemepack", "msstyles",
    // Registry, set-up and profile files, consoles, tasks, remote desktop, sandbox
    "reg", "inf", "ins", "isp", "its", "mof", "job", "msc", "mmc", "rdp", "wsb", "ops", "prf",
    "pcd", "plg", "prg", "grp", "mcf", "osd", "bgi",
    // Database applications and their shortcuts; Office add-ins
    "ade", "adp", "app", "bas", "fxp", "mda", "mdb", "mde", "mdt", "mdw", "mdz", "accda", "accdb",
    "accde", "accdr", "accdt", "mad", "maf", "mag", "mam", "maq", "mar", "mas", "mat", "mau", "mav",
    "maw", "xll", "xla", "xlam", "ppa", "ppam",
    // Server pages and media redirectors the shell hands to a browser or player
    "asp", "aspx", "asx",
    // Certificates (the import wizard can add a trusted root)
    "cer", "crt", "der",
    // Disk images (mounting exposes their programs)
    "iso", "img", "vhd", "vhdx",
    // Java, Python, Perl, Ruby
    "jar", "jnlp", "py", "pyc", "pyo", "pyw", "pyz", "pyzw", "pl", "rb", "rbw",
    // Linux and other Unix programs, scripts and packages
    "sh", "bash", "zsh", "ksh", "csh", "command", "run", "bin", "appimage", "desktop", "deb", "rpm",
    "elf"};

constexpr std::array<const char*, 12> kRunnableTypes = {
    "application/x-msdownload",    "application/x-msdos-program", "application/x-ms-installer",
    "application/x-executable",    "application/x-elf",           "application/x-sh",
    "application/x-shellscript",   "text/x-shellscript",          "application/java-archive",
    "application/x-python-code",   "application/hta",             "application/x-bat"};

bool HasRunnableExtension(const std::string& shellName) {
  const size_t dot = shellName.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = shellName.substr(dot + 1);
  for (const char* runnable : kRunnableExtensions) {
    if (extension == runnable) return true;
  }
  return false;
}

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

std::string FileTransferRules::ShellName(const std::string& name) {
  std::string shellName = name.substr(0, name.find(':'));
  while (!shellName.empty() && (shellName.back() == '.' || shellName.back() == ' ')) {
    shellName.pop_back();
  }
  return Lower(shellName);
}

std::vector<std::string> FileTransferRules::RunnableExtensions() {
  return std::vector<std::string>(std::begin(kRunnableExtensions), std::end(kRunnableExtensions));
}

bool FileTransferRules::RegularFileSize(const std::string& path, long long* size) {
  const std::filesystem::path file = KelUtf8File::PathOf(path);
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return false;
  const std::uintmax_t bytes = std::filesystem::file_size(file, error);
  if (error) return false;
  *size = static_cast<long long>(bytes);
  return true;
}

bool FileTransferRules::LooksRunnable(const std::string& path, const std::string& mimeType) {
  const std::string type = Lower(mimeType);
  for (const char* runnable : kRunnableTypes) {
    if (type == runnable) return true;
  }
  const std::string name = FileNameOf(path);
  // A stream of a file ("a.txt:b.exe") is judged by the stream's name as well.
  const size_t colon = name.find(':');
  if (HasRunnableExtension(ShellName(name))) return true;
  if (colon != std::string::npos && HasRunnableExtension(ShellName(name.substr(colon + 1)))) {
    return true;
  }
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::status(KelUtf8File::PathOf(path), error);
  if (error || !std::filesystem::exists(status)) {
    return true;  // what cannot be examined is not opened
  }
  using std::filesystem::perms;
  if ((status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) !=
      perms::none) {
    return true;
  }
  FILE* file = KelUtf8File::Open(path, "rb");
  if (file == nullptr) return true;
  unsigned char head[4] = {0, 0, 0, 0};
  const size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  const bool elf = got >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0;
  const bool dosProgram = got >= 2 && head[0] == 'M' && head[1] == 'Z';
  const bool script = got >= 2 && head[0] == '#' && head[1] == '!';
  return elf || dosProgram || script;
}

}  // namespace kelcast
