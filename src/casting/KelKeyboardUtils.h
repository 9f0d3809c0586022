// The presentation keys of the maker's remote-control tool, as a stand-in:
// each click is a key press and release injected through the platform's
// input layer (the simulated desktop records them). Any thread may call.
#pragma once

namespace kelcast {

class KelKeyboardUtils {
 public:
  // Virtual-key codes of the keys sent.
  static constexpr int kVkEscape = 0x1B;
  static constexpr int kVkLeft = 0x25;
  static constexpr int kVkRight = 0x27;

  static void OnEscKeyClicked();
  static void OnLeftKeyClicked();
  static void OnRightKeyClicked();

 private:
  static void Click(int key);
};

}  // namespace kelcast
