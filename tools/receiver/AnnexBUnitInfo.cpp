/*
 * Walks the bytes once, counting start codes and noting the NAL types behind them.
 */
#include "tools/receiver/AnnexBUnitInfo.h"

namespace kelcast {

AnnexBUnitInfo AnnexBUnitInfo::Scan(const uint8_t* p, size_t size) {
  AnnexBUnitInfo info;
  bool sps = false, pps = false;
  for (size_t i = 0; i + 3 < size; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    const int type = p[i + 3] & 0x1f;
    ++info.nalUnits;
    if (type == 5) info.idr = true;
    if (type == 7) sps = true;
    if (type == 8) pps = true;
    // Together with the loop's own increment this resumes at the header byte, just past the start
    // code.
    i += 2;
  }
  info.parameterSets = sps && pps;
  return info;
}

}  // namespace kelcast
