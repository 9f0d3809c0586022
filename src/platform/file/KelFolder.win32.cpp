#include "platform/file/KelFolder.h"

#include <windows.h>

#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <utility>

#include "frame/KelUtf8.h"

namespace kelcast {

namespace {

HANDLE AsHandle(std::intptr_t number) { return reinterpret_cast<HANDLE>(number); }

int ErrnoFrom(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    default:
      return EIO;
  }
}

bool Fail(DWORD error) {
  errno = ErrnoFrom(error);
  return false;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, with or without an extension, name
// devices in an ordinary path.
bool IsDeviceName(const std::wstring& name) {
  std::wstring stem = name.substr(0, name.find(L'.'));
  for (wchar_t& c : stem) c = static_cast<wchar_t>(std::towupper(c));
  if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL") return true;
  return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
         stem[3] >= L'1' && stem[3] <= L'9';
}

// One component that every Windows path names the same way. The files are
// made in the "\\?\" form, which takes names literally, while the paths built
// from folder and name elsewhere are ordinary ones: a trailing dot or space
// (dropped there) or a device name would make the two name different things.
// ':' would name a stream of another file.
bool IsPlainName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (const wchar_t c : name) {
    if (c < 0x20 || std::wcschr(L"<>:\"/\\|?*", c) != nullptr) return false;
  }
  if (name.back() == L'.' || name.back() == L' ') return false;
  return !IsDeviceName(name);
}

// The folder as it is on disk ("\\?\C:\..."), every link in the path it was
// opened by resolved: the folder is held open without delete sharing, so this
// path names it for as long as the handle lives.
bool ResolvedPath(HANDLE folder, std::wstring* path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(folder, &buffer[0], static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return Fail(::GetLastError());
    if (n < buffer.size()) {
      buffer.resize(n);
      if (buffer.empty() || buffer.back() != L'\\') buffer += L'\\';
      *path = std::move(buffer);
      return true;
    }
    buffer.assign(n, L'\0');  // n counts the terminating NUL here
  }
  return Fail(ERROR_FILENAME_EXCED_RANGE);
}

// The full path of `name` in the folder; false with errno set.
bool PathIn(HANDLE folder, const std::string& name, std::wstring* path) {
  const std::wstring wide = KelUtf8::ToWide(name);
  if (name.find('\0') != std::string::npos || !IsPlainName(wide)) {
    errno = EINVAL;
    return false;
  }
  if (!ResolvedPath(folder, path)) return false;
  *path += wide;
  return true;
}

}  // namespace

KelFolder::KelFolder(const std::string& path) : path_(path) {
  if (path_.empty()) {
    openError_ = ENOENT;
    return;
  }
  HANDLE folder = ::CreateFileW(KelUtf8::ToWide(path_).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    openError_ = ErrnoFrom(::GetLastError());
    return;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(folder, &info)) {
    openError_ = ErrnoFrom(::GetLastError());
    ::CloseHandle(folder);
    return;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    openError_ = ENOTDIR;
    ::CloseHandle(folder);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(folder);
}

KelFolder::~KelFolder() {
  if (ok()) ::CloseHandle(AsHandle(handle_));
}

std::intptr_t KelFolder::CreateNew(const std::string& name) const {
  std::wstring path;
  if (!PathIn(AsHandle(handle_), name, &path)) return kNone;
  // FILE_FLAG_OPEN_REPARSE_POINT: a link already there under the name is
  // the name taken, never followed to its target.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Fail(::GetLastError());
    return kNone;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    Fail(error);
    return kNone;
  }
  // What CREATE_NEW made is a plain file; anything else is not ours to
  // write. EACCES, as the C runtime here has no text for ELOOP.
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::CloseHandle(file);
    errno = EACCES;
    return kNone;
  }
  return reinterpret_cast<std::intptr_t>(file);
}

bool KelFolder::Remove(const std::string& name) const {
  if (!ok()) {
    errno = EBADF;
    return false;
  }
  std::wstring path;
  if (!PathIn(AsHandle(handle_), name, &path)) return false;
  return ::DeleteFileW(path.c_str()) ? true : Fail(::GetLastError());
}

void KelFolder::CloseQuietly(std::intptr_t handle) { ::CloseHandle(AsHandle(handle)); }

bool KelFolder::File::Write(const char* data, size_t size) {
  if (!ok()) {
    errno = EBADF;
    return false;
  }
  constexpr size_t kMostAtOnce = 1u << 30;  // WriteFile counts in a DWORD
  size_t done = 0;
  while (done < size) {
    const DWORD chunk = static_cast<DWORD>(size - done < kMostAtOnce ? size - done : kMostAtOnce);
    DWORD written = 0;
    if (!::WriteFile(AsHandle(handle_), data + done, chunk, &written, nullptr)) {
      return Fail(::GetLastError());
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    done += written;
  }
  return true;
}

bool KelFolder::File::Close() {
  if (!ok()) {
    errno = EBADF;
    return false;
  }
  return ::CloseHandle(AsHandle(std::exchange(handle_, kNone))) ? true : Fail(::GetLastError());
}

}  // namespace kelcast
