# What the Windows build leaves out, each with its reason. A path is relative
# to the source folder; a folder leaves out everything under it. kel_library
# and kel_test drop these sources when building for Windows.
set(KEL_WIN_EXCLUDED "")
macro(kel_win_exclude path reason)
  list(APPEND KEL_WIN_EXCLUDED ${path})
endmacro()

# POSIX bodies whose Win32 bodies are not written yet.
kel_win_exclude(src/platform/file "the document folder's safe create (openat, O_NOFOLLOW); CreateFileW with CREATE_NEW is not written")

# Test support that starts Linux servers.
kel_win_exclude(tests/support/PulseServer.cpp "starts a PulseAudio server (Linux back end)")
kel_win_exclude(tests/support/XvfbServer.cpp "starts Xvfb (Linux back end)")

# Suites that stand on the receiver emulator or the host session (tools/receiver,
# src/host), which are not built for Windows yet.
kel_win_exclude(tests/reverse/KelMediaStreamReversePlayServiceTest.cpp "plays against the receiver emulator through the host session")
kel_win_exclude(tests/reverse/KelReverseRemoteControlTest.cpp "plays against the receiver emulator through the host session")
kel_win_exclude(tests/byod "the virtual camera and sound driver stand-ins and the receiver emulator (tools/receiver)")
kel_win_exclude(tests/transfer/DocumentBase64Test.cpp "checks against the receiver emulator's document offerer")
kel_win_exclude(tests/transfer/DocumentInboxTest.cpp "the host session's document inbox, with the receiver emulator")
kel_win_exclude(tests/transfer/DocumentReceiverTest.cpp "transfers from the receiver emulator through the host session")
kel_win_exclude(tests/transfer/DocumentTransferTest.cpp "transfers from the receiver emulator through the host session")
kel_win_exclude(tests/transfer/HttpTransferFixture.cpp "the receiver emulator, the host session and a real nginx")
kel_win_exclude(tests/transfer/HttpDownloadTest.cpp "the receiver emulator, the host session and a real nginx")
kel_win_exclude(tests/transfer/HttpUploadTest.cpp "the receiver emulator, the host session and a real nginx")
kel_win_exclude(tests/transfer/HttpSendCommandTest.cpp "runs the kelcast CLI, which is not built for Windows yet")
kel_win_exclude(tests/transfer/HttpTestServer.cpp "starts nginx, a Linux server")
