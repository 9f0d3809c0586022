// Whether a slide show is on screen.
#pragma once

namespace kelcast {

class KelPPTHelper {
 public:
  // `foregroundOnly`: the show must also be the foreground window. The
  // platform cannot tell the two apart, so both ask the same question.
  static bool IsPPTShowing(bool foregroundOnly);
};

}  // namespace kelcast
