// CPU time of the whole process (every thread), for the kelcast summaries.
#pragma once

class ProcessCpu {
 public:
  static double Seconds();
};
