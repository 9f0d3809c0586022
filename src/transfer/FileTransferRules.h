// Text rules of the HTTP file exchange, shared by upload and download: the
// server-address rule, URL encoding, the device's wrapped texts, and the
// checks on names and files that come from the device.
//
// Pure functions of their arguments (ReplaceServerAddress, RegularFileSize and
// LooksRunnable excepted, which log or read the file); any thread may call.
#pragma once

#include <string>
#include <vector>

namespace kelcast {

class FileTransferRules {
 public:
  // Every dotted-quad IPv4 address between word boundaries in `url` replaced
  // by `serverIp` (boost.regex, Perl syntax, default replacement rules). An
  // empty `serverIp` leaves the URL as it is: taking the host out of a URL
  // can only break it.
  static std::string ReplaceServerAddress(const std::string& url, const std::string& serverIp);
  // The configured "serverIP" applied to `url`.
  static std::string ApplyServerAddress(const std::string& url);

  // Letters, digits and "-_.~" copied, a space as "+", every other byte as %XX.
  static std::string UrlEncode(const std::string& text);
  // 0-9 -> '0'-'9', 10-15 -> 'A'-'F'.
  static char ToHex(unsigned char value);

  // The device wraps its token and URL texts in a quote before and a quote
  // and a line feed after: the text without its first character and its last
  // two, empty when shorter than three characters.
  static std::string StripWrapping(const std::string& text);

  // The text after the last '/' or '\' (all of it when there is none).
  static std::string FileNameOf(const std::string& path);

  // The name a file offered by the device is stored under, inside the chosen
  // folder: the offered name reduced to its last path component. False (and
  // `local` untouched) when nothing usable remains: empty, ".", "..", or a
  // name with a NUL byte.
  static bool LocalNameFor(const std::string& offered, std::string* local);

  // The download request for one offered file: the device's URL up to and
  // including its last "/", the encoded name, the identifier and the MD5 text.
  static std::string DownloadUrl(const std::string& url, const std::string& name,
                                 const std::string& identifier, const std::string& md5);

  // The name Windows acts on for the file name `name`: an alternate data
  // stream (":stream", ":stream:$DATA") cut off, trailing dots and spaces
  // dropped (Windows drops them, so "run.bat. " is run.bat), lower case.
  static std::string ShellName(const std::string& name);

  // The size of the regular file at `path`; false for anything else (a
  // folder, a device, a missing path), `size` then untouched.
  static bool RegularFileSize(const std::string& path, long long* size);

  // Whether the file at `path` is a program or a script, which must not be
  // opened: by MIME type; by the extension of its shell name, or of its
  // stream's, among every type Windows runs or interprets and the Linux
  // ones; by its execute bit; or by its first bytes (ELF, MZ, "#!").
  static bool LooksRunnable(const std::string& path, const std::string& mimeType);
  // The extensions LooksRunnable refuses by name: lower case, without the dot.
  static std::vector<std::string> RunnableExtensions();
};

}  // namespace kelcast
