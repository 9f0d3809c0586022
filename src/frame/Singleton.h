// Process-wide instance of T, created on first use and never destroyed before
// the static destructors run. Creation is thread-safe (function-local static).
//
//   uint32_t seq = Kel::Singleton<Sequencer>::GetInstance()->CreateSequence();
#pragma once

namespace kelcast {

namespace Kel {

template <class T>
class Singleton {
 public:
  static T* GetInstance() {
    static T instance;
    return &instance;
  }

  Singleton() = delete;
};

}  // namespace Kel

}  // namespace kelcast
