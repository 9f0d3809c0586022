// Last stage of the reverse screen pipeline: hands every decoded picture to
// the host (OnRenderFrame, slot 16) as three I420 planes with their strides,
// valid only during the call. A renderer without a client drops pictures.
//
// Every delivery is followed by a 10 ms pause, so it delivers at most about
// 100 pictures a second; a slower renderer holds the decoder back once 8
// pictures wait in its queue.
//
// BYOD mode (SetByodData, before Start): every picture goes to the host as a
// camera preview (OnByodPreviewFrame, slot 25) instead, and, when the virtual
// camera driver was reached, to the driver connection: in the decoder's own
// planes (pass-through nonzero) or first packed into one block (pass-through
// 0; (W + 1) / 2 x (H + 1) / 2 chroma planes). "SetByodData first" and, when
// the driver has stopped asking for pictures, "need to disconect byod" are
// logged once per worker run; the renderer goes on delivering.
//
// Owner: a service, through a shared_ptr; SetClient before Start. The host
// callback runs on the renderer's worker with the renderer's lock held, so
// SetClient waits for at most one delivery; the callback must not call the
// owning service (whose teardown joins this worker). Stop aborts the queue
// and joins the worker.
#pragma once

#include <memory>
#include <mutex>

#include <atomic>
#include <vector>

#include "frame/KelListeners.h"
#include "frame/Thread.h"
#include "receiving/IKelCameraDriverConnection.h"
#include "kelcast/IKelMediaStreamPlayClient.h"

namespace kelcast {

class KelVideoStreamRenderer : public Thread,
                               public IKelMediaStreamListener<std::shared_ptr<MediaFrame>>,
                               public std::enable_shared_from_this<KelVideoStreamRenderer> {
 public:
  KelVideoStreamRenderer();
  ~KelVideoStreamRenderer() override;

  void SetClient(IKelMediaStreamPlayClient* client);
  // Nonzero: BYOD pictures go on in the decoder's planes; 0: packed first.
  // Any thread; read once per picture.
  void SetDirectFrames(int passThrough) { passThrough_.store(passThrough); }
  // Switches BYOD mode on and, unless it holds one already, takes `camera`
  // and connects it (a null one leaves the renderer previewing only). Before
  // Start. The renderer releases and destroys the connection with itself.
  void SetByodData(std::unique_ptr<IKelCameraDriverConnection> camera);
  bool CameraConnected() const { return cameraConnected_; }
  void StopBlocking() override { Abort(); }

 protected:
  void WorkingFunc() override;

 private:
  // One picture to the host; lock_ held.
  void DeliverToHost(const MediaFrame& picture);
  // One BYOD picture: preview and camera; lock_ held. False when the camera
  // connection no longer takes pictures.
  bool DeliverByod(const MediaFrame& picture);
  // Copies the picture into packed_ (W x H luma, two (W+1)/2 x (H+1)/2 chroma planes).
  void Pack(const MediaFrame& picture, int strides[3]);

  std::mutex lock_;  // held while a picture is delivered and while the client is set
  IKelMediaStreamPlayClient* client_ = nullptr;  // guarded by lock_
  bool byodMode_ = false;  // set before Start
  bool cameraConnected_ = false;  // set before Start
  std::vector<uint8_t> packed_;  // worker, lock_ held; grown, never shrunk
  unsigned char* packedPlanes_[3] = {nullptr, nullptr, nullptr};
  std::atomic<int> passThrough_{1};
  std::unique_ptr<IKelCameraDriverConnection> camera_;  // set before Start
};

}  // namespace kelcast
