/*
 * Builds the object names that let separate processes meet on the same semaphore, mutex or memory.
 * Processes must use the same namespace to find each other's objects, since Map puts it in front
 * of each name.
 */
#include "platform/shm/KelPosixName.h"

#include <cstdlib>

namespace kelcast {

namespace {

std::string& NamespaceValue() {
  // The environment is read once, on first use; later changes to the variable have no effect, but
  // SetNamespace can replace the value through the returned reference.
  static std::string value = [] {
    const char* env = std::getenv("KELCAST_SHM_NAMESPACE");
    return std::string(env ? env : "");
  }();
  return value;
}

std::string Sanitise(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    out.push_back(ok ? static_cast<char>(c) : '_');
  }
  return out;
}

}  // namespace

namespace KelPosixName {

std::string Map(const std::string& name) {
  // Namespace "t 1" and name "a/b" give "/kelcast.t_1.a_b". The namespace counts towards the 200
  // characters, so a long one shortens the name.
  std::string body = Sanitise(NamespaceValue());
  if (!body.empty()) body += '.';
  body += Sanitise(name);
  if (body.size() > 200) body.resize(200);  // NAME_MAX minus the "sem." prefix and ours
  return "/kelcast." + body;
}

std::string Map(const std::wstring& name) {
  std::string narrow;
  narrow.reserve(name.size());
  // Each unit outside 1 to 0x7F becomes one '_' before the narrowing cast, which would otherwise
  // cut it to some unrelated byte.
  for (wchar_t c : name) narrow.push_back(c > 0 && c < 0x80 ? static_cast<char>(c) : '_');
  return Map(narrow);
}

void SetNamespace(const std::string& ns) { NamespaceValue() = ns; }
std::string Namespace() { return NamespaceValue(); }

}  // namespace KelPosixName

}  // namespace kelcast
