# What the Windows build leaves out, each with its reason. A path is relative
# to the source folder; a folder leaves out everything under it. kel_library
# and kel_test drop these sources when building for Windows.
set(KEL_WIN_EXCLUDED "")
macro(kel_win_exclude path reason)
  list(APPEND KEL_WIN_EXCLUDED ${path})
endmacro()

# Test support that starts Linux servers or forks.
kel_win_exclude(tests/byod/VirtualMicrophoneTest.cpp "the PulseAudio virtual microphone and its own PulseAudio server (Linux back end)")
kel_win_exclude(tests/support/PulseServer.cpp "starts a PulseAudio server (Linux back end)")
kel_win_exclude(tests/support/XvfbServer.cpp "starts Xvfb (Linux back end)")
kel_win_exclude(tests/support/TestProcess.cpp "runs processes through fork and prctl")
kel_win_exclude(tests/support/TcpFaultProxy.cpp "forwards with pipe2, fcntl and poll (POSIX), for the suites not built for Windows")

# Tests that read their results back with a Linux program.
kel_win_exclude(tests/receiver/Mp4CastWriterTest.cpp "reads the written MP4 back with ffprobe, a Linux program that a test under Wine cannot start")

# Transfer tests against a real nginx, a Linux server the fixture starts by
# fork. Downloads and uploads against the receiver emulator's own HTTP server
# run on Windows (tests/transfer/EmulatorTransferTest.cpp).
kel_win_exclude(tests/transfer/HttpTestServer.cpp "starts /usr/sbin/nginx through fork and exec and stops it by pid")
kel_win_exclude(tests/transfer/HttpTransferFixture.cpp "the upload and download fixture: a real nginx (HttpTestServer)")
kel_win_exclude(tests/transfer/HttpDownloadTest.cpp "downloads from a real nginx (HttpTransferFixture)")
kel_win_exclude(tests/transfer/HttpUploadTest.cpp "uploads to a real nginx (HttpTransferFixture)")
kel_win_exclude(tests/transfer/HttpSendCommandTest.cpp "runs the Linux kelcast CLI as a process, against a real nginx (HttpTransferFixture)")
