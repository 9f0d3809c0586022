// Lets a test binary end only once every thread it created has started.
//
// Under Wine a process that exits while one of its threads is still starting
// (inside Wine's own thread set-up, before the thread has a TEB) dies of
// SIGSEGV after its tests have passed. GoogleTest on Windows starts such a
// thread behind the test's back: the first SCOPED_TRACE or failure on a thread
// starts a watcher thread for it, often a millisecond before the process ends.
// The test main calls WaitUntilStarted() after the run, before returning.
#pragma once

namespace kelcast {

namespace StartedThreads {

// Blocks until every other thread of this process has passed its start-up
// (Windows: seen by the process's TLS callback), or for at most `timeoutMs`;
// false when threads were still starting at the deadline. Returns at once
// where no such race exists (POSIX).
[[nodiscard]] bool WaitUntilStarted(int timeoutMs);

}  // namespace StartedThreads

}  // namespace kelcast
