// Measurements on decoded test signals.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "frame/KelMath.h"

namespace kelcast {

namespace SignalAnalysis {

// One channel of interleaved samples, from frame `skipFrames` on.
inline std::vector<double> Channel(const std::vector<int16_t>& interleaved, int channels,
                                   int channel, size_t skipFrames = 0) {
  std::vector<double> out;
  for (size_t i = skipFrames * channels + channel; i < interleaved.size(); i += channels) {
    out.push_back(interleaved[i] / 32768.0);
  }
  return out;
}

// Magnitude of the signal's component at `frequency` (Goertzel).
inline double Power(const std::vector<double>& x, double frequency, int rate) {
  const double w = 2.0 * KelMath::kPi * frequency / rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (double v : x) {
    const double s0 = v + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// Frequency of the strongest component between lo and hi: a coarse scan, then
// a fine one around the peak.
inline double DominantFrequency(const std::vector<double>& x, int rate, double lo = 50,
                                double hi = 8000) {
  double best = lo, bestPower = -1;
  for (double f = lo; f <= hi; f += 10) {
    const double p = Power(x, f, rate);
    if (p > bestPower) bestPower = p, best = f;
  }
  const double center = best;
  for (double f = center - 10; f <= center + 10; f += 0.25) {
    const double p = Power(x, f, rate);
    if (p > bestPower) bestPower = p, best = f;
  }
  return best;
}

inline double Rms(const std::vector<double>& x) {
  if (x.empty()) return 0;
  double sum = 0;
  for (double v : x) sum += v * v;
  return std::sqrt(sum / x.size());
}

inline double Db(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace SignalAnalysis

}  // namespace kelcast
