/*
 * Works out the figures of a cast and renders them as text or JSON. TakeReceiver reduces
 * per-picture and per-audio-frame records to percentiles, rates and audio/video sync, leaning on
 * Percentile, Slope and AvSyncOf, and stores them in the public fields that Lines and Json read.
 * The sender fields are filled from outside, and castSeconds must be set before TakeReceiver
 * because the received bit rates divide by it. Without TakeReceiver, both outputs report sent
 * rates instead.
 */
#include "tools/cli/CastSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/receiver/AudioStreamReceiver.h"

namespace kelcast {

namespace {
// The format may hold at most two conversions, both for doubles; with one, the spare argument is
// ignored. Text beyond 159 characters is cut off.
std::string Format(const char* format, double a, double b = 0) {
  char line[160];
  std::snprintf(line, sizeof line, format, a, b);
  return line;
}
// To `digits` decimals; dividing keeps the shortest text of the result (126.1, not 126.10000000000001).
double Round(double v, int digits) {
  const double k = std::pow(10.0, digits);
  // Halves go away from zero: Round(-2.5, 0) gives -3.
  return std::round(v * k) / k;
}
}  // namespace

double CastSummary::Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank returns a value that was really measured, never an average of two. For 10, 20,
  // 30, 40 the 50th percentile has rank 2 and gives 20; the 95th has rank ceil(3.8) = 4 and gives
  // 40. Percentile 0 has rank 0, which is taken as the first value.
  const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
  const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return values[std::min(index, values.size() - 1)];
}

// With x at 0, 1000 ... 7000 and y at 0, 1 ... 7, each quarter holds two points and its
// nearest-rank median is the lower one. So dx is 6000, the change in y is 6, and the slope is
// 0.001. Below eight points a quarter is a single point.
double CastSummary::Slope(const std::vector<double>& x, const std::vector<double>& y) {
  const size_t n = std::min(x.size(), y.size());
  if (n < 2) return 0;
  // Medians of the first and the last quarter: a start-up burst or a late
  // picture moves neither, where it would tilt a least-squares line.
  const size_t quarter = std::max<size_t>(1, n / 4);
  auto median = [&](size_t from, size_t to, const std::vector<double>& v) {
    return Percentile(std::vector<double>(v.begin() + from, v.begin() + to), 50);
  };
  const double dx = median(n - quarter, n, x) - median(0, quarter, x);
  // Guards the division when the points share one x or do not rise.
  if (dx <= 0) return 0;
  return (median(n - quarter, n, y) - median(0, quarter, y)) / dx;
}

// Call it once per summary: it appends to stages, so a second call would add another
// wire_to_decoded entry. Latency, frame rate and sync come from the frame records still kept,
// while counts, bytes and durations come from running totals.
void CastSummary::TakeReceiver(const VideoStreamReceiver& video,
                               const AudioStreamReceiver& audio, int64_t timeBaseMs,
                               int64_t startMs) {
  hasReceiver = true;
  const auto totals = video.GetTotals();
  framesDecoded = totals.frames;
  const auto frames = video.Frames();
  std::vector<double> latencies, decodedAt, wireToDecoded;
  latencies.reserve(frames.size());
  for (const auto& f : frames) {
    // A zero decode time marks a picture with no decode time to measure; counting it would give a
    // hugely negative latency.
    if (f.decodedMs == 0) continue;
    // Stamps are relative to the time base: base 10000, stamp 500 and decoding at 10620 give 120
    // ms. latencies and decodedAt grow together, because AvSyncOf pairs them by index.
    latencies.push_back(static_cast<double>(f.decodedMs - (timeBaseMs + f.timeStamp)));
    decodedAt.push_back(static_cast<double>(f.decodedMs));
    if (f.arrivalMs > 0) wireToDecoded.push_back(static_cast<double>(f.decodedMs - f.arrivalMs));
  }
  latencyMsP50 = Percentile(latencies, 50);
  latencyMsP95 = Percentile(latencies, 95);
  if (!wireToDecoded.empty())
    stages.push_back({"wire_to_decoded", Percentile(wireToDecoded, 50),
                      Percentile(wireToDecoded, 95)});
  const AvSync sync = AvSyncOf(audio.Frames(), timeBaseMs, latencies, decodedAt);
  hasAvSync = sync.known;
  avOffsetMs = sync.offsetMs;
  avDriftMsPerMin = sync.driftMsPerMin;
  // From the running totals: a long cast outlives the records kept.
  if (totals.frames > 0) firstFrameMs = static_cast<double>(totals.firstDecodedMs - startMs);
  if (frames.size() > 1) {
    // N pictures span N - 1 intervals: 61 pictures over 2000 ms make 30 fps, not 30.5. A zero span
    // leaves fps at its default.
    const double span = static_cast<double>(frames.back().decodedMs - frames.front().decodedMs);
    if (span > 0) fps = static_cast<double>(frames.size() - 1) * 1000.0 / span;
  }
  if (totals.frames > 1) {
    // The stamps wrap like the wire field.
    videoSeconds = static_cast<double>(static_cast<int32_t>(totals.lastStamp - totals.firstStamp)) /
                   1000.0;
  }
  const auto audioTotals = audio.GetTotals();
  if (castSeconds > 0) {
    videoKbps = static_cast<double>(totals.unitBytes) * 8.0 / castSeconds / 1000.0;
    audioKbps = static_cast<double>(audioTotals.payloadBytes) * 8.0 / castSeconds / 1000.0;
  }
  // decodedSamples counts the samples of all channels together, hence the channel count in the
  // divisor.
  audioSeconds = static_cast<double>(audioTotals.decodedSamples) /
                 (AudioStreamReceiver::kChannels * AudioStreamReceiver::kSampleRate);
}

CastSummary::AvSync CastSummary::AvSyncOf(const std::vector<AudioStreamReceiver::Frame>& frames,
                                          int64_t timeBaseMs,
                                          const std::vector<double>& videoOffsets,
                                          const std::vector<double>& videoAt) {
  AvSync sync;
  std::vector<double> offsets, at;
  offsets.reserve(frames.size());
  at.reserve(frames.size());
  double playEndMs = 0;  // where the samples played so far end
  for (const auto& f : frames) {
    // A frame that decoded to nothing takes up no playing time and has no offset.
    if (f.decodedSamples == 0) continue;
    const double arrivalMs = static_cast<double>(f.arrivalUs) / 1000.0;
    // Played right after what came before it, or when it arrives if the
    // player ran dry meanwhile.
    const double playMs = std::max(arrivalMs, playEndMs);
    offsets.push_back(playMs - static_cast<double>(timeBaseMs + f.timeStamp));
    at.push_back(playMs);
    playEndMs = playMs + 1000.0 * f.decodedSamples /
                             (AudioStreamReceiver::kChannels * AudioStreamReceiver::kSampleRate);
  }
  if (offsets.size() < 2 || videoOffsets.size() < 2) return sync;
  sync.known = true;
  // Positive means the sound comes later than the picture: medians of 150 ms for audio and 120 ms
  // for video give 30.
  sync.offsetMs = Percentile(offsets, 50) - Percentile(videoOffsets, 50);
  // Each slope is milliseconds of offset per millisecond of time, so 60000 scales it to a minute:
  // a difference of 0.0001 is 6 ms a minute.
  sync.driftMsPerMin = (Slope(at, offsets) - Slope(videoAt, videoOffsets)) * 60000.0;
  return sync;
}

std::string CastSummary::StagesLine() const {
  std::string line;
  char part[96];
  for (const Stage& s : stages) {
    // The separator depends on the text so far, so the first stage gets none.
    std::snprintf(part, sizeof part, "%s%s %.1f/%.1f", line.empty() ? "" : ", ", s.name.c_str(),
                  s.p50Ms, s.p95Ms);
    line += part;
  }
  return line;
}

std::vector<std::string> CastSummary::Lines() const {
  std::vector<std::string> out;
  char line[200];
  // The trailing comma is there when the decoded count is about to be joined to this same line.
  std::snprintf(line, sizeof line, "frames captured %llu, encoded %llu, pushed %llu%s",
                static_cast<unsigned long long>(framesCaptured),
                static_cast<unsigned long long>(framesEncoded),
                static_cast<unsigned long long>(framesPushed), hasReceiver ? "," : "");
  std::string first = line;
  if (hasReceiver) {
    std::snprintf(line, sizeof line, " decoded %llu", static_cast<unsigned long long>(framesDecoded));
    first += line;
  }
  out.push_back(first);
  if (hasReceiver) {
    out.push_back(Format("frame rate %.1f fps at the receiver", fps));
    out.push_back(Format("video %.0f kbit/s, audio %.0f kbit/s (received)", videoKbps, audioKbps));
    out.push_back(Format("capture to decode: median %.0f ms, 95th percentile %.0f ms", latencyMsP50,
                         latencyMsP95));
    // Negative is the "no picture" marker, so 0 ms still counts as a valid time.
    if (firstFrameMs >= 0)
      out.push_back(Format("first decoded picture %.0f ms after Start", firstFrameMs));
    else
      out.push_back("no picture was decoded");
    out.push_back(Format("audio decoded: %.2f s", audioSeconds));
    if (hasAvSync)
      out.push_back(Format("audio minus video offset %.1f ms, drift %.2f ms a minute", avOffsetMs,
                           avDriftMsPerMin));
  } else {
    // Falls back to one second so that an unset duration does not divide by zero; the rates then
    // equal the raw totals.
    const double seconds = castSeconds > 0 ? castSeconds : 1;
    out.push_back(Format("frame rate %.1f fps pushed", static_cast<double>(framesPushed) / seconds));
    out.push_back(Format("video %.0f kbit/s, audio %.0f kbit/s (sent)",
                         static_cast<double>(videoBytesSent) * 8.0 / seconds / 1000.0,
                         static_cast<double>(audioBytesSent) * 8.0 / seconds / 1000.0));
  }
  if (!stages.empty()) out.push_back("stages p50/p95 ms: " + StagesLine());
  out.push_back(Format("process CPU %.2f of a core over %.1f s of casting", cpuCores, castSeconds));
  if (!mp4.empty()) out.push_back("MP4 (H.264 + AAC): " + mp4);
  if (!png.empty()) out.push_back("PNG of one decoded picture: " + png);
  return out;
}

nlohmann::json CastSummary::Json() const {
  nlohmann::json j;
  j["frames_captured"] = framesCaptured;
  j["frames_encoded"] = framesEncoded;
  j["frames_pushed"] = framesPushed;
  j["cast_seconds"] = Round(castSeconds, 3);
  j["cpu_cores"] = Round(cpuCores, 3);
  nlohmann::json stageMs = nlohmann::json::object();
  // Stages are keyed by name here, so a repeated name would keep its last figures, whereas the
  // text line shows both.
  for (const Stage& s : stages)
    stageMs[s.name] = {{"p50", Round(s.p50Ms, 2)}, {"p95", Round(s.p95Ms, 2)}};
  j["stage_ms"] = stageMs;
  if (hasReceiver) {
    j["frames_decoded"] = framesDecoded;
    j["fps"] = Round(fps, 2);
    j["video_kbps"] = Round(videoKbps, 1);
    j["audio_kbps"] = Round(audioKbps, 1);
    // Left unrounded because nearest rank picks one of the latencies, which are differences of
    // whole milliseconds.
    j["latency_ms_p50"] = latencyMsP50;
    j["latency_ms_p95"] = latencyMsP95;
    // Figures that could not be measured become null, so a reader can tell them from a real 0; the
    // keys themselves stay present.
    j["first_frame_ms"] = firstFrameMs >= 0 ? nlohmann::json(firstFrameMs) : nlohmann::json();
    j["audio_seconds"] = Round(audioSeconds, 3);
    j["video_seconds"] = Round(videoSeconds, 3);
    j["av_offset_ms"] = hasAvSync ? nlohmann::json(Round(avOffsetMs, 1)) : nlohmann::json();
    j["av_drift_ms_per_min"] =
        hasAvSync ? nlohmann::json(Round(avDriftMsPerMin, 2)) : nlohmann::json();
    j["mp4"] = mp4.empty() ? nlohmann::json() : nlohmann::json(mp4);
    j["png"] = png.empty() ? nlohmann::json() : nlohmann::json(png);
  } else {
    // The same one-second fallback as in Lines, so both outputs agree on the sent rates.
    const double seconds = castSeconds > 0 ? castSeconds : 1;
    j["video_kbps_sent"] = Round(static_cast<double>(videoBytesSent) * 8.0 / seconds / 1000.0, 1);
    j["audio_kbps_sent"] = Round(static_cast<double>(audioBytesSent) * 8.0 / seconds / 1000.0, 1);
  }
  return j;
}

}  // namespace kelcast
