#include "frame/Sequencer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "frame/Singleton.h"

using namespace kelcast;

namespace {

// Senders on several threads at once never get the same number, nor 0.
TEST(Sequencer, DistinctAcrossThreads) {
  Sequencer* sequencer = Kel::Singleton<Sequencer>::GetInstance();
  ASSERT_EQ(sequencer, Kel::Singleton<Sequencer>::GetInstance());
  constexpr int kThreads = 4;
  constexpr int kEach = 20000;
  std::vector<std::vector<uint32_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) taken[t].push_back(sequencer->CreateSequence());
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<uint32_t> all;
  for (const auto& part : taken) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_NE(all.front(), 0u);
}

// Going round the 32-bit counter must not hand out 0 (it reads as "unset").
TEST(Sequencer, WrapSkipsZero) {
  EXPECT_EQ(Sequencer().CreateSequence(), 1u);
  Sequencer sequencer(0xFFFFFFFE);
  EXPECT_EQ(sequencer.CreateSequence(), 0xFFFFFFFFu);
  EXPECT_EQ(sequencer.CreateSequence(), 1u);
  EXPECT_EQ(sequencer.CreateSequence(), 2u);
}

}  // namespace
