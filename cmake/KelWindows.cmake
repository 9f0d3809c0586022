# What the Windows build leaves out, each with its reason. A path is relative
# to the source folder; a folder leaves out everything under it. kel_library
# and kel_test drop these sources when building for Windows.
set(KEL_WIN_EXCLUDED "")
macro(kel_win_exclude path reason)
  list(APPEND KEL_WIN_EXCLUDED ${path})
endmacro()

# Tests inside a suite that Windows leaves out (by a condition in the test's
# source), listed here with their reasons; the configure step names them.
set(KEL_WIN_TESTS_LEFT_OUT "")
macro(kel_win_test_left_out test reason)
  list(APPEND KEL_WIN_TESTS_LEFT_OUT "${test}: ${reason}")
endmacro()

# ffprobe is a Linux program. Wine starts an ELF file from CreateProcessW but
# gives back no process handle and none of the redirected standard handles,
# so a Windows test can neither wait for it nor read what it prints
# (TestProcess refuses it); the cross-built FFmpeg has no demuxers to read
# the MP4 back in the test itself. The rest of each test runs.
kel_win_test_left_out("KelcastCommandTest.DemoJsonIsTheWholeOutputAndItsMp4PlaysBack, its MP4 read back by ffprobe" "ffprobe is a Linux program")
kel_win_test_left_out("KelcastViewTest.ShowsAReceiverInAnotherProcessAndRecordsWhatArrives, its MP4 read back by ffprobe" "ffprobe is a Linux program")
kel_win_test_left_out("KelcastByodTest.ListsShowsAndRecordsTheReceiversCameraAndMicrophone, its MP4 read back by ffprobe" "ffprobe is a Linux program")
kel_win_test_left_out(KelcastViewTest.ShowsTheReceiversScreenOnAnXDisplay "starts Xvfb, a Linux X server, for SDL's x11 driver")
kel_win_test_left_out(KelcastByodTest.OffersTheMicrophoneAsAPulseAudioSourceWhileItRuns "the PulseAudio virtual microphone (Linux back end), a PulseAudio server and pactl")
kel_win_test_left_out(Faults/KelcastReconnectTest.EndsAsTheUserWants/MediaConnectionsDropped "SIGUSR1 asks a kelcast receiver process to drop its media connections, and Windows has no user signals")
kel_win_test_left_out("KelcastViewTest.WithoutADisplayTheOffscreenDriverMustBeAskedFor, its cases without a driver named" "on Windows the session's desktop is the display whatever DISPLAY says, so there is no display-less case")
kel_win_test_left_out("UploadStagingTest.ALinkOrACopyUnderTheFilesNameThatCanBeRemoved, its symbolic-link case" "mingw-w64's libstdc++ has no create_symlink (ENOSYS), and Wine 8's CreateSymbolicLinkW reports success without making a link")

# Test support that starts Linux servers, and a test that needs one.
kel_win_exclude(tests/byod/VirtualMicrophoneTest.cpp "the PulseAudio virtual microphone and its own PulseAudio server (Linux back end)")
kel_win_exclude(tests/support/PulseServer.cpp "starts a PulseAudio server (Linux back end)")
kel_win_exclude(tests/support/XvfbServer.cpp "starts Xvfb (Linux back end)")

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

foreach(left_out IN LISTS KEL_WIN_TESTS_LEFT_OUT)
  message(STATUS "Left out of the Windows suite: ${left_out}")
endforeach()
