// What a simulated output device plays.
#pragma once

#include <cstdint>
#include <vector>

namespace kelcast {

struct SimAudioSignal {
  enum class Kind { kSilence, kSine, kBuffer };

  static SimAudioSignal Silence() { return SimAudioSignal{}; }
  // The same sine on every channel; level is the peak (1.0 = full scale).
  static SimAudioSignal Sine(double frequency, double level) {
    SimAudioSignal s;
    s.kind = Kind::kSine;
    s.frequency = frequency;
    s.level = level;
    return s;
  }
  // Interleaved at the device's channel count; played once, then silence
  // (or over and over with loop).
  static SimAudioSignal Buffer(std::vector<float> samples, bool loop = false) {
    SimAudioSignal s;
    s.kind = Kind::kBuffer;
    s.samples = std::move(samples);
    s.loop = loop;
    return s;
  }

  Kind kind = Kind::kSilence;
  double frequency = 0;
  double level = 0;
  std::vector<float> samples;
  bool loop = false;
};

}  // namespace kelcast
