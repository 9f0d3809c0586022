#include "host/KelHostClient.h"

#include <list>

#include "frame/KelLog.h"
#include "kelcast/message/SdkByod.h"

namespace {
std::string Args() { return ""; }
template <typename T, typename... Rest>
std::string Args(const T& first, const Rest&... rest) {
  std::string s = std::to_string(first);
  std::string tail = Args(rest...);
  return tail.empty() ? s : s + ", " + tail;
}
}  // namespace

void KelHostClient::Record(int slot, const std::string& text) {
  if (slot >= 0 && slot < kSlots) ++calls_[slot];
  KEL_LOG(1) << "host callback " << slot << " " << text;
  if (observer_) observer_(slot, text);
}

void KelHostClient::OnStartFailed(int reason) { Record(0, "OnStartFailed(" + Args(reason) + ")"); }
void KelHostClient::OnStartRefused101() { Record(1, "OnStartRefused101()"); }
void KelHostClient::OnStreamReady() { Record(2, "OnStreamReady()"); }
void KelHostClient::OnCastWindowClosed() { Record(3, "OnCastWindowClosed()"); }
void KelHostClient::OnStartRefused102() { Record(4, "OnStartRefused102()"); }
void KelHostClient::OnTouchBackState(bool on) { Record(5, "OnTouchBackState(" + Args(on) + ")"); }
void KelHostClient::OnPreviewReady() { Record(6, "OnPreviewReady()"); }
void KelHostClient::OnReserved7() { Record(7, "OnReserved7()"); }
void KelHostClient::OnStreamQuit(int reason) { Record(8, "OnStreamQuit(" + Args(reason) + ")"); }
void KelHostClient::OnMirrorToolbarTouch(bool on) {
  Record(9, "OnMirrorToolbarTouch(" + Args(on) + ")");
}
void KelHostClient::OnOrientationChanged() { Record(10, "OnOrientationChanged()"); }
void KelHostClient::OnDisplaySizeChanged(int width, int height) {
  Record(11, "OnDisplaySizeChanged(" + Args(width, height) + ")");
}
void KelHostClient::OnStartRefused103() { Record(12, "OnStartRefused103()"); }
void KelHostClient::OnReverseScreenSize(int width, int height) {
  Record(13, "OnReverseScreenSize(" + Args(width, height) + ")");
}
void KelHostClient::OnReverseScreenQuit() { Record(14, "OnReverseScreenQuit()"); }
void KelHostClient::OnLocalAddress(std::string ip, int port) {
  Record(15, "OnLocalAddress(" + ip + ", " + Args(port) + ")");
}
void KelHostClient::OnRenderFrame(int width, int height, unsigned char**, int*) {
  Record(16, "OnRenderFrame(" + Args(width, height) + ")");
}
void KelHostClient::OnReverseStreamClosed() { Record(17, "OnReverseStreamClosed()"); }
void KelHostClient::OnCaptureWindowChanged(int event, int left, int top, int right, int bottom) {
  Record(18, "OnCaptureWindowChanged(" + Args(event, left, top, right, bottom) + ")");
}
void KelHostClient::OnRemoteControlPort(int ok, int info) {
  Record(19, "OnRemoteControlPort(" + Args(ok, info) + ")");
}
void KelHostClient::OnDocumentOffer(std::string fileName, int source) {
  Record(20, "OnDocumentOffer(" + fileName + ", " + Args(source) + ")");
}
void KelHostClient::OnReserved21() { Record(21, "OnReserved21()"); }
void KelHostClient::OnDocumentReceived(std::string fileName, long long size, const char*) {
  Record(22, "OnDocumentReceived(" + fileName + ", " + Args(size) + ")");
}
void KelHostClient::OnCancelled(int source) { Record(23, "OnCancelled(" + Args(source) + ")"); }
void KelHostClient::OnByodDeviceList(const std::list<SDK_Byod::ByodDeviceInfo>* devices) {
  Record(24, "OnByodDeviceList(" + Args(devices ? devices->size() : 0) + " devices)");
}
void KelHostClient::OnByodPreviewFrame(int width, int height, unsigned char**, int*) {
  Record(25, "OnByodPreviewFrame(" + Args(width, height) + ")");
}
void KelHostClient::OnByodStreamState(bool isVideo, int state) {
  Record(26, "OnByodStreamState(" + Args(isVideo, state) + ")");
}
void KelHostClient::OnByodVerification(int result, int videoStatus, int audioStatus) {
  Record(27, "OnByodVerification(" + Args(result, videoStatus, audioStatus) + ")");
}
void KelHostClient::OnByodEndRequest(int code) { Record(28, "OnByodEndRequest(" + Args(code) + ")"); }
void KelHostClient::OnReserved29() { Record(29, "OnReserved29()"); }
void KelHostClient::OnUploadStatus(int status) { Record(30, "OnUploadStatus(" + Args(status) + ")"); }
void KelHostClient::OnUploadStarted() { Record(31, "OnUploadStarted()"); }
void KelHostClient::OnUploadProgress(int percent) {
  Record(32, "OnUploadProgress(" + Args(percent) + ")");
}
void KelHostClient::OnReserved33() { Record(33, "OnReserved33()"); }
void KelHostClient::OnUploadFinished() { Record(34, "OnUploadFinished()"); }
void KelHostClient::OnDownloadOffer(int count) { Record(35, "OnDownloadOffer(" + Args(count) + ")"); }
void KelHostClient::OnDownloadProgress(int percent) {
  Record(36, "OnDownloadProgress(" + Args(percent) + ")");
}
void KelHostClient::OnDownloadStatus(int status) {
  Record(37, "OnDownloadStatus(" + Args(status) + ")");
}
void KelHostClient::OnDownloadFileDone() { Record(38, "OnDownloadFileDone()"); }
