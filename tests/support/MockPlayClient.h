// gmock of the host callback interface, for tests of any stage or service.
#pragma once

#include <gmock/gmock.h>

#include "kelcast/IKelMediaStreamPlayClient.h"

namespace kelcast {

// A test steers each callback with ON_CALL or EXPECT_CALL. With neither, a call does nothing but
// make a plain mock print a warning, which the NiceMock under RecordingHostClient silences. The
// override on each line makes a signature that has drifted from the interface fail to compile
// here.
class MockPlayClient : public IKelMediaStreamPlayClient {
 public:
  virtual ~MockPlayClient() = default;
  MOCK_METHOD(void, OnStartFailed, (int), (override));
  MOCK_METHOD(void, OnStartRefused101, (), (override));
  MOCK_METHOD(void, OnStreamReady, (), (override));
  MOCK_METHOD(void, OnCastWindowClosed, (), (override));
  MOCK_METHOD(void, OnStartRefused102, (), (override));
  MOCK_METHOD(void, OnTouchBackState, (bool), (override));
  MOCK_METHOD(void, OnPreviewReady, (), (override));
  MOCK_METHOD(void, OnReserved7, (), (override));
  MOCK_METHOD(void, OnStreamQuit, (int), (override));
  MOCK_METHOD(void, OnMirrorToolbarTouch, (bool), (override));
  MOCK_METHOD(void, OnOrientationChanged, (), (override));
  MOCK_METHOD(void, OnDisplaySizeChanged, (int, int), (override));
  MOCK_METHOD(void, OnStartRefused103, (), (override));
  MOCK_METHOD(void, OnReverseScreenSize, (int, int), (override));
  MOCK_METHOD(void, OnReverseScreenQuit, (), (override));
  MOCK_METHOD(void, OnLocalAddress, (std::string, int), (override));
  // gmock passes on the pointers, not the pixels, so a test that saves these arguments has
  // addresses and no picture. RecordingHostClient therefore reads the picture inside the call.
  MOCK_METHOD(void, OnRenderFrame, (int, int, unsigned char**, int*), (override));
  MOCK_METHOD(void, OnReverseStreamClosed, (), (override));
  MOCK_METHOD(void, OnCaptureWindowChanged, (int, int, int, int, int), (override));
  MOCK_METHOD(void, OnRemoteControlPort, (int, int), (override));
  MOCK_METHOD(void, OnDocumentOffer, (std::string, int), (override));
  MOCK_METHOD(void, OnReserved21, (), (override));
  MOCK_METHOD(void, OnDocumentReceived, (std::string, long long, const char*), (override));
  MOCK_METHOD(void, OnCancelled, (int), (override));
  // The list comes by pointer; an action that needs the devices later copies them during the call,
  // as RecordingHostClient does.
  MOCK_METHOD(void, OnByodDeviceList, (const std::list<SDK_Byod::ByodDeviceInfo>*), (override));
  MOCK_METHOD(void, OnByodPreviewFrame, (int, int, unsigned char**, int*), (override));
  MOCK_METHOD(void, OnByodStreamState, (bool, int), (override));
  MOCK_METHOD(void, OnByodVerification, (int, int, int), (override));
  MOCK_METHOD(void, OnByodEndRequest, (int), (override));
  MOCK_METHOD(void, OnReserved29, (), (override));
  // RecordingHostClient sets no default action for this callback or those below it, so waiting
  // there for one of them ends in a timeout.
  MOCK_METHOD(void, OnUploadStatus, (int), (override));
  MOCK_METHOD(void, OnUploadStarted, (), (override));
  MOCK_METHOD(void, OnUploadProgress, (int), (override));
  MOCK_METHOD(void, OnReserved33, (), (override));
  MOCK_METHOD(void, OnUploadFinished, (), (override));
  MOCK_METHOD(void, OnDownloadOffer, (int), (override));
  MOCK_METHOD(void, OnDownloadProgress, (int), (override));
  MOCK_METHOD(void, OnDownloadStatus, (int), (override));
  MOCK_METHOD(void, OnDownloadFileDone, (), (override));
};

}  // namespace kelcast
