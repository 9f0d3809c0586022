// The reference host's callback slots: the position of each callback in
// IKelMediaStreamPlayClient, the number KelHostClient counts and hands its
// observer.
#pragma once

namespace kelcast {

namespace KelHostSlot {
// These numbers are positions, so inserting a slot in the middle would shift every later one; a
// new slot goes after 38.
constexpr int kOnStartFailed = 0;
// The three refused-start slots are 1, 4 and 12, not neighbours, so test for each one and not for
// a range.
constexpr int kOnStartRefused101 = 1;
constexpr int kOnStreamReady = 2;
constexpr int kOnCastWindowClosed = 3;
constexpr int kOnStartRefused102 = 4;
constexpr int kOnTouchBackState = 5;
constexpr int kOnPreviewReady = 6;
// The reserved slots 7, 21, 29 and 33 hold their places so that the slots after them keep their
// numbers.
constexpr int kOnReserved7 = 7;
constexpr int kOnStreamQuit = 8;
constexpr int kOnMirrorToolbarTouch = 9;
constexpr int kOnOrientationChanged = 10;
constexpr int kOnDisplaySizeChanged = 11;
constexpr int kOnStartRefused103 = 12;
constexpr int kOnReverseScreenSize = 13;
constexpr int kOnReverseScreenQuit = 14;
constexpr int kOnLocalAddress = 15;
constexpr int kOnRenderFrame = 16;
constexpr int kOnReverseStreamClosed = 17;
constexpr int kOnCaptureWindowChanged = 18;
constexpr int kOnRemoteControlPort = 19;
constexpr int kOnDocumentOffer = 20;
constexpr int kOnReserved21 = 21;
constexpr int kOnDocumentReceived = 22;
constexpr int kOnCancelled = 23;
constexpr int kOnByodDeviceList = 24;
constexpr int kOnByodPreviewFrame = 25;
constexpr int kOnByodStreamState = 26;
constexpr int kOnByodVerification = 27;
constexpr int kOnByodEndRequest = 28;
constexpr int kOnReserved29 = 29;
constexpr int kOnUploadStatus = 30;
constexpr int kOnUploadStarted = 31;
constexpr int kOnUploadProgress = 32;
constexpr int kOnReserved33 = 33;
constexpr int kOnUploadFinished = 34;
constexpr int kOnDownloadOffer = 35;
constexpr int kOnDownloadProgress = 36;
constexpr int kOnDownloadStatus = 37;
constexpr int kOnDownloadFileDone = 38;
// One past the highest slot: 38 + 1 = 39, so an array of kCount entries can be indexed by every
// slot. Raise it with each slot added.
constexpr int kCount = 39;
}  // namespace KelHostSlot

}  // namespace kelcast
