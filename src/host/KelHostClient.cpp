/*
 * Turns every callback into one line of text and passes it to Record, which counts, logs and
 * forwards it to the observer. The callbacks hold no logic of their own: each pairs its slot
 * number with its name and formats its arguments through Args. Nothing is answered or kept beyond
 * the counters, and all of it runs on the thread that made the call.
 */
#include "host/KelHostClient.h"

#include <list>

#include "frame/KelLog.h"
#include "host/KelHostSlot.h"
#include "kelcast/message/SdkByod.h"

namespace kelcast {

namespace {
// Ends the recursion of the template below, and has to be declared before it: for plain numbers
// the compiler looks only at names already visible there.
std::string Args() { return ""; }
// Joins numbers with ", ": Args(800, 600) makes "800", gets "600" for the tail and returns "800,
// 600". The last number sees an empty tail and so adds no separator. A bool is promoted to int and
// prints as 1 or 0.
template <typename T, typename... Rest>
std::string Args(const T& first, const Rest&... rest) {
  std::string s = std::to_string(first);
  std::string tail = Args(rest...);
  return tail.empty() ? s : s + ", " + tail;
}
}  // namespace

// The range check protects only the counter array; a slot outside it is still logged and observed.
// The count goes up first, so an observer that asks Calls for this slot finds the present call
// included. The observer runs before the callback returns, so a slow one holds up the calling
// service.
void KelHostClient::Record(int slot, const std::string& text) {
  if (slot >= 0 && slot < kSlots) ++calls_[slot];
  KEL_LOG(1) << "host callback " << slot << " " << text;
  if (observer_) observer_(slot, text);
}

void KelHostClient::OnStartFailed(int reason) { Record(KelHostSlot::kOnStartFailed, "OnStartFailed(" + Args(reason) + ")"); }
void KelHostClient::OnStartRefused101() { Record(KelHostSlot::kOnStartRefused101, "OnStartRefused101()"); }
void KelHostClient::OnStreamReady() { Record(KelHostSlot::kOnStreamReady, "OnStreamReady()"); }
void KelHostClient::OnCastWindowClosed() { Record(KelHostSlot::kOnCastWindowClosed, "OnCastWindowClosed()"); }
void KelHostClient::OnStartRefused102() { Record(KelHostSlot::kOnStartRefused102, "OnStartRefused102()"); }
void KelHostClient::OnTouchBackState(bool on) { Record(KelHostSlot::kOnTouchBackState, "OnTouchBackState(" + Args(on) + ")"); }
void KelHostClient::OnPreviewReady() { Record(KelHostSlot::kOnPreviewReady, "OnPreviewReady()"); }
void KelHostClient::OnReserved7() { Record(KelHostSlot::kOnReserved7, "OnReserved7()"); }
void KelHostClient::OnStreamQuit(int reason) { Record(KelHostSlot::kOnStreamQuit, "OnStreamQuit(" + Args(reason) + ")"); }
void KelHostClient::OnMirrorToolbarTouch(bool on) {
  Record(KelHostSlot::kOnMirrorToolbarTouch, "OnMirrorToolbarTouch(" + Args(on) + ")");
}
void KelHostClient::OnOrientationChanged() { Record(KelHostSlot::kOnOrientationChanged, "OnOrientationChanged()"); }
void KelHostClient::OnDisplaySizeChanged(int width, int height) {
  Record(KelHostSlot::kOnDisplaySizeChanged, "OnDisplaySizeChanged(" + Args(width, height) + ")");
}
void KelHostClient::OnStartRefused103() { Record(KelHostSlot::kOnStartRefused103, "OnStartRefused103()"); }
void KelHostClient::OnReverseScreenSize(int width, int height) {
  Record(KelHostSlot::kOnReverseScreenSize, "OnReverseScreenSize(" + Args(width, height) + ")");
}
void KelHostClient::OnReverseScreenQuit() { Record(KelHostSlot::kOnReverseScreenQuit, "OnReverseScreenQuit()"); }
// The address is joined by hand because Args takes only what std::to_string accepts, which a
// string is not.
void KelHostClient::OnLocalAddress(std::string ip, int port) {
  Record(KelHostSlot::kOnLocalAddress, "OnLocalAddress(" + ip + ", " + Args(port) + ")");
}
// The planes and strides stay unnamed because the picture is not read; only its size is recorded,
// once per frame.
void KelHostClient::OnRenderFrame(int width, int height, unsigned char**, int*) {
  Record(KelHostSlot::kOnRenderFrame, "OnRenderFrame(" + Args(width, height) + ")");
}
void KelHostClient::OnReverseStreamClosed() { Record(KelHostSlot::kOnReverseStreamClosed, "OnReverseStreamClosed()"); }
// Values appear in parameter order, the event first: event 2 with a window from 0, 0 to 800, 600
// gives "OnCaptureWindowChanged(2, 0, 0, 800, 600)".
void KelHostClient::OnCaptureWindowChanged(int event, int left, int top, int right, int bottom) {
  Record(KelHostSlot::kOnCaptureWindowChanged, "OnCaptureWindowChanged(" + Args(event, left, top, right, bottom) + ")");
}
void KelHostClient::OnRemoteControlPort(int ok, int info) {
  Record(KelHostSlot::kOnRemoteControlPort, "OnRemoteControlPort(" + Args(ok, info) + ")");
}
void KelHostClient::OnDocumentOffer(std::string fileName, int source) {
  Record(KelHostSlot::kOnDocumentOffer, "OnDocumentOffer(" + fileName + ", " + Args(source) + ")");
}
void KelHostClient::OnReserved21() { Record(KelHostSlot::kOnReserved21, "OnReserved21()"); }
// Records the name as it came and the announced size; the bytes are not touched here.
void KelHostClient::OnDocumentReceived(std::string fileName, long long size, const char*) {
  Record(KelHostSlot::kOnDocumentReceived, "OnDocumentReceived(" + fileName + ", " + Args(size) + ")");
}
void KelHostClient::OnCancelled(int source) { Record(KelHostSlot::kOnCancelled, "OnCancelled(" + Args(source) + ")"); }
// A null list is recorded as "0 devices", the same text as an empty one. Only the number of
// entries is used, so the list is not needed after the call.
void KelHostClient::OnByodDeviceList(const std::list<SDK_Byod::ByodDeviceInfo>* devices) {
  Record(KelHostSlot::kOnByodDeviceList, "OnByodDeviceList(" + Args(devices ? devices->size() : 0) + " devices)");
}
void KelHostClient::OnByodPreviewFrame(int width, int height, unsigned char**, int*) {
  Record(KelHostSlot::kOnByodPreviewFrame, "OnByodPreviewFrame(" + Args(width, height) + ")");
}
// The flag comes first, as a number: a video stream in state 2 reads "OnByodStreamState(1, 2)".
void KelHostClient::OnByodStreamState(bool isVideo, int state) {
  Record(KelHostSlot::kOnByodStreamState, "OnByodStreamState(" + Args(isVideo, state) + ")");
}
void KelHostClient::OnByodVerification(int result, int videoStatus, int audioStatus) {
  Record(KelHostSlot::kOnByodVerification, "OnByodVerification(" + Args(result, videoStatus, audioStatus) + ")");
}
void KelHostClient::OnByodEndRequest(int code) { Record(KelHostSlot::kOnByodEndRequest, "OnByodEndRequest(" + Args(code) + ")"); }
void KelHostClient::OnReserved29() { Record(KelHostSlot::kOnReserved29, "OnReserved29()"); }
void KelHostClient::OnUploadStatus(int status) { Record(KelHostSlot::kOnUploadStatus, "OnUploadStatus(" + Args(status) + ")"); }
void KelHostClient::OnUploadStarted() { Record(KelHostSlot::kOnUploadStarted, "OnUploadStarted()"); }
void KelHostClient::OnUploadProgress(int percent) {
  Record(KelHostSlot::kOnUploadProgress, "OnUploadProgress(" + Args(percent) + ")");
}
void KelHostClient::OnReserved33() { Record(KelHostSlot::kOnReserved33, "OnReserved33()"); }
void KelHostClient::OnUploadFinished() { Record(KelHostSlot::kOnUploadFinished, "OnUploadFinished()"); }
void KelHostClient::OnDownloadOffer(int count) { Record(KelHostSlot::kOnDownloadOffer, "OnDownloadOffer(" + Args(count) + ")"); }
void KelHostClient::OnDownloadProgress(int percent) {
  Record(KelHostSlot::kOnDownloadProgress, "OnDownloadProgress(" + Args(percent) + ")");
}
// The status is written as a bare number and not interpreted, so a value unknown to this class is
// recorded like the others.
void KelHostClient::OnDownloadStatus(int status) {
  Record(KelHostSlot::kOnDownloadStatus, "OnDownloadStatus(" + Args(status) + ")");
}
void KelHostClient::OnDownloadFileDone() { Record(KelHostSlot::kOnDownloadFileDone, "OnDownloadFileDone()"); }

}  // namespace kelcast
