// Setting and clearing environment variables in a test, on every system.
#pragma once

#include <cstdlib>

namespace kelcast {

namespace TestEnv {

inline void Set(const char* name, const char* value) {
#ifdef _WIN32
  ::_putenv_s(name, value);
#else
  ::setenv(name, value, 1);
#endif
}

inline void Unset(const char* name) {
#ifdef _WIN32
  ::_putenv_s(name, "");  // an empty value removes the variable
#else
  ::unsetenv(name);
#endif
}

}  // namespace TestEnv

}  // namespace kelcast
