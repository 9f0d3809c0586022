// A stereo 16-bit WAV file of a sine tone, for paplay to play into a sink.
#pragma once

#include <string>

namespace kelcast {

namespace ToneFile {
bool Write(const std::string& path, double hz, double amplitude, double seconds, int rate = 44100);
}  // namespace ToneFile

}  // namespace kelcast
