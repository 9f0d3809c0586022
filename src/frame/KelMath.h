// Mathematical constants: <cmath>'s M_PI is not standard C++ (strict C++17
// on mingw-w64 leaves it out).
#pragma once

namespace kelcast {

namespace KelMath {
constexpr double kPi = 3.14159265358979323846;
}  // namespace KelMath

}  // namespace kelcast
