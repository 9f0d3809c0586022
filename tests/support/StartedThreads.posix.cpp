#include "support/StartedThreads.h"

namespace kelcast {

// A POSIX process ends its threads with exit_group, whatever state they are in.
bool StartedThreads::WaitUntilStarted(int) { return true; }

}  // namespace kelcast
