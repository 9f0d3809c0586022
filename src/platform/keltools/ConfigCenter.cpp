/*
 * Reads a key from the shared KelConfigStore, with kLocalPortDefault as the local port's fallback.
 */
#include "platform/keltools/ConfigCenter.h"

#include "platform/config/KelConfigStore.h"

std::string ConfigCenter::GetConfig(std::string key) {
  const std::string fallback = key == KelConfigKeys::kLocalPort ? KelConfigKeys::kLocalPortDefault : "";
  return KelConfigStore::Instance().Get(key, fallback);
}
