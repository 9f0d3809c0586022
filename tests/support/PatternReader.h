// Reads the receiver emulator's bar pattern back from the pictures a
// RecordingHostClient is handed. Header-only: the tests that use it link the
// pattern (tools/receiver), the rest of the test support does not.
#pragma once

#include "support/RecordingHostClient.h"
#include "tools/receiver/ReverseScreenPattern.h"

namespace kelcast {

inline RecordingHostClient::Picture ReadPatternPicture(int width, int height, unsigned char** planes,
                                                      int* strides) {
  RecordingHostClient::Picture p;
  p.width = width;
  p.height = height;
  p.number = ReverseScreenPattern::Read(planes[0], strides[0], width, height);
  if (p.number >= 0) p.difference = ReverseScreenPattern::MeanDifference(p.number, width, height, planes, strides);
  return p;
}

}  // namespace kelcast
