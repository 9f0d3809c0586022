/*
 * Backs a named memory object with a pagefile mapping, and keeps both the view and the mapping
 * handle for the object's lifetime. Create and Open get the handle, map the whole object, ask the
 * system how large the view is and pass everything to Adopt; the destructor releases the view and
 * then the handle.
 */
#include "platform/shm/KelSharedMemory.h"

#include <windows.h>

#include "frame/KelLog.h"
#include "frame/KelUtf8.h"
#include "platform/shm/KelPosixName.h"

namespace kelcast {

namespace {

// "/kelcast.x" -> "Local\kelcast.x": the session's own namespace.
std::wstring WindowsName(const std::string& posixName) {
  // Drops the first character, the slash, so the mapped name must not be empty: substr(1) throws
  // on an empty string.
  return L"Local\\" + KelUtf8::ToWide(posixName.substr(1));
}

// The view's whole size (whole pages: Windows keeps no exact object size).
size_t ViewSize(void* view) {
  MEMORY_BASIC_INFORMATION info{};
  // VirtualQuery returns the number of bytes it wrote; a failure becomes size 0, which Create
  // rejects as too small.
  if (::VirtualQuery(view, &info, sizeof info) != sizeof info) return 0;
  return info.RegionSize;
}

}  // namespace

std::unique_ptr<KelSharedMemory> KelSharedMemory::Create(const std::string& name, size_t size) {
  if (size == 0) return nullptr;
  const std::string posixName = KelPosixName::Map(name);
  const uint64_t wanted = size;
  // The size travels as two 32-bit halves. If the name exists, the call succeeds with the existing
  // object and ignores this size, hence the check on the mapped size below.
  HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                        static_cast<DWORD>(wanted >> 32), static_cast<DWORD>(wanted),
                                        WindowsName(posixName).c_str());
  if (mapping == nullptr) {
    KEL_LOG(3) << "CreateFileMappingW of " << posixName << " failed: error " << ::GetLastError();
    return nullptr;
  }
  // A length of 0 maps the object from the offset to its end; 5000 bytes asked for give a view of
  // 8192 with 4 KiB pages.
  void* view = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (view == nullptr) {
    KEL_LOG(3) << "MapViewOfFile of " << posixName << " failed: error " << ::GetLastError();
    ::CloseHandle(mapping);
    return nullptr;
  }
  const size_t mapped = ViewSize(view);
  if (mapped < size) {
    KEL_LOG(3) << posixName << " exists with " << mapped << " bytes, smaller than " << size;
    ::UnmapViewOfFile(view);
    ::CloseHandle(mapping);
    return nullptr;
  }
  // The name lasts while a handle does (a view alone does not keep it).
  return Adopt(posixName, view, mapped, mapping);
}

std::unique_ptr<KelSharedMemory> KelSharedMemory::Open(const std::string& name) {
  const std::string posixName = KelPosixName::Map(name);
  HANDLE mapping = ::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, WindowsName(posixName).c_str());
  if (mapping == nullptr) return nullptr;
  void* view = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (view == nullptr) {
    ::CloseHandle(mapping);
    return nullptr;
  }
  return Adopt(posixName, view, ViewSize(view), mapping);
}

// The name lives exactly as long as some handle to it.
bool KelSharedMemory::Unlink(const std::string&) { return true; }

KelSharedMemory::~KelSharedMemory() {
  if (data_) ::UnmapViewOfFile(data_);
  if (handle_) ::CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace kelcast
