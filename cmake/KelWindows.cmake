# What the Windows build leaves out, each with its reason. A path is relative
# to the source folder; a folder leaves out everything under it. kel_library
# and kel_test drop these sources when building for Windows.
set(KEL_WIN_EXCLUDED "")
macro(kel_win_exclude path reason)
  list(APPEND KEL_WIN_EXCLUDED ${path})
endmacro()

# POSIX bodies whose Win32 bodies are not written yet.
kel_win_exclude(src/platform/camera "the camera picture buffer maps POSIX shared memory (mmap)")
kel_win_exclude(src/platform/zipper "the zip reader's link check and safe create (lstat, O_NOFOLLOW, openat)")
kel_win_exclude(src/platform/file "the document folder's safe create (openat, O_NOFOLLOW); CreateFileW with CREATE_NEW is not written")

# Test support that starts Linux servers or forks.
kel_win_exclude(tests/support/PulseServer.cpp "starts a PulseAudio server (Linux back end)")
kel_win_exclude(tests/support/XvfbServer.cpp "starts Xvfb (Linux back end)")
kel_win_exclude(tests/support/TestProcess.cpp "runs processes through fork and prctl")
kel_win_exclude(tests/support/TcpFaultProxy.cpp "forwards with pipe2, fcntl and poll (POSIX), for the suites not built for Windows")
