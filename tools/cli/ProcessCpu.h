// CPU time of the whole process (every thread), for the kelcast summaries.
#pragma once

namespace kelcast {

class ProcessCpu {
 public:
  static double Seconds();
};

}  // namespace kelcast
