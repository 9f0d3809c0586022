// Maps the names of named kernel objects ("ShareMemory_QZL_Extend",
// "__QZL_Extend_MUTEX__", "ApplicationWindowRectLeft") to valid POSIX names:
// "/kelcast." + an optional namespace + the name with every character outside
// [A-Za-z0-9._-] replaced by '_', cut to 200 characters.
//
// The namespace (empty by default, or the environment variable
// KELCAST_SHM_NAMESPACE) keeps test processes that run side by side apart; a
// forked child inherits it, so it still sees its parent's objects.
#pragma once

#include <string>

namespace kelcast {

namespace KelPosixName {

std::string Map(const std::string& name);
std::string Map(const std::wstring& name);

// Not thread-safe against concurrent Map calls: set it before objects are made.
void SetNamespace(const std::string& ns);
std::string Namespace();

}  // namespace KelPosixName

}  // namespace kelcast
