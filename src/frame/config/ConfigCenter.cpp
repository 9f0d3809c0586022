/*
 * Answers from the process-wide store, so a later Set or LoadFile there shows in the next call.
 */
#include "frame/config/ConfigCenter.h"

#include "frame/config/KelConfigStore.h"

namespace kelcast {

std::string ConfigCenter::GetConfig(std::string key) {
  const std::string fallback = key == KelConfigKeys::kLocalPort ? KelConfigKeys::kLocalPortDefault : "";
  return KelConfigStore::Instance().Get(key, fallback);
}

}  // namespace kelcast
