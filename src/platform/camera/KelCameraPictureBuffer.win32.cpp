/*
 * Creates the buffer as a named mapping backed by the paging file, and refuses a name that already
 * exists or a view above 4 GiB. Each failure closes what was opened before it, so the constructor
 * only receives a complete view and handle.
 */
#include "platform/camera/KelCameraPictureBuffer.h"

#include <windows.h>

#include "frame/KelLog.h"
#include "frame/KelUtf8.h"
#include "platform/shm/KelPosixName.h"

namespace kelcast {

KelCameraPictureBuffer* KelCameraPictureBuffer::Map() {
  const uint32_t pid = static_cast<uint32_t>(::GetCurrentProcessId());
  const std::string name = KelPosixName::Map(NameFor(pid));
  // The first character of the mapped name is dropped before the prefix, which puts the name in
  // the session's own namespace.
  const std::wstring windowsName = L"Local\\" + KelUtf8::ToWide(name.substr(1));
  const size_t bytes = kHeaderBytes + kAreaBytes;
  // For an existing name this still returns a valid handle and only sets the last error, so no
  // call that could change that error may come before the ERROR_ALREADY_EXISTS test.
  HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(bytes), windowsName.c_str());
  if (mapping == nullptr) {
    KEL_LOG(3) << "camera picture buffer " << name << ": CreateFileMappingW failed: error "
               << ::GetLastError();
    return nullptr;
  }
  // A Windows name lives only while some process holds it: that process
  // would see every picture written here.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    KEL_LOG(3) << "camera picture buffer " << name << ": the name is held by another process";
    ::CloseHandle(mapping);
    return nullptr;
  }
  // The system picks the address, which in a 64-bit process may lie too high for the 32-bit
  // address field.
  void* view = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
  if (view == nullptr) {
    KEL_LOG(3) << "camera picture buffer " << name << ": MapViewOfFile failed: error "
               << ::GetLastError();
    ::CloseHandle(mapping);
    return nullptr;
  }
  // Every address of a 32-bit process is below 4 GiB.
  if (sizeof(void*) > 4 && reinterpret_cast<uintptr_t>(view) + bytes > (uint64_t{1} << 32)) {
    KEL_LOG(3) << "camera picture buffer " << name << ": no mapping below 4 GiB";
    ::UnmapViewOfFile(view);
    ::CloseHandle(mapping);
    return nullptr;
  }
  // The buffer now owns the handle and closes it in Unmap.
  return new KelCameraPictureBuffer(name, pid, static_cast<uint8_t*>(view), bytes, mapping);
}

void KelCameraPictureBuffer::Unmap() {
  ::UnmapViewOfFile(base_);
  ::CloseHandle(static_cast<HANDLE>(mapping_));
}

}  // namespace kelcast
