/*
 * Checks that ConfigCenter reads through the shared KelConfigStore: an unset LocalPort comes back
 * as "0" and an unset serverIP as empty, while a stored value replaces either one.
 */
#include <gtest/gtest.h>

#include "frame/config/ConfigCenter.h"
#include "frame/config/KelConfigStore.h"

using namespace kelcast;

namespace {

TEST(ConfigCenter, ReadsTheStoreWithANumericLocalPortDefault) {
  KelConfigStore& store = KelConfigStore::Instance();
  store.Reset();
  EXPECT_EQ(ConfigCenter::GetConfig("LocalPort"), "0");
  EXPECT_EQ(ConfigCenter::GetConfig("serverIP"), "");
  store.Set("LocalPort", "40200");
  store.Set("serverIP", "192.168.1.20");
  EXPECT_EQ(ConfigCenter::GetConfig("LocalPort"), "40200");
  EXPECT_EQ(ConfigCenter::GetConfig("serverIP"), "192.168.1.20");
  store.Reset();
}

}  // namespace
