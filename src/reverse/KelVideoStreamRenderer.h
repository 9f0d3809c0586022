// Last stage of the reverse screen pipeline: hands every decoded picture to
// the host (OnRenderFrame, slot 16) as three I420 planes with their strides,
// valid only during the call. A renderer without a client drops pictures.
//
// Every delivery is followed by a 10 ms pause, so it delivers at most about
// 100 pictures a second; a slower renderer holds the decoder back once 8
// pictures wait in its queue.
//
// Owner: a service, through a shared_ptr; SetClient before Start. The host
// callback runs on the renderer's worker with the renderer's lock held, so
// SetClient waits for at most one delivery; the callback must not call the
// owning service (whose teardown joins this worker). Stop aborts the queue
// and joins the worker.
#pragma once

#include <memory>
#include <mutex>

#include "frame/IKelMediaStreamPlayClient.h"
#include "frame/KelListeners.h"
#include "frame/Thread.h"

class KelVideoStreamRenderer : public Thread,
                               public IKelMediaStreamListener<std::shared_ptr<MediaFrame>>,
                               public std::enable_shared_from_this<KelVideoStreamRenderer> {
 public:
  KelVideoStreamRenderer();
  ~KelVideoStreamRenderer() override;

  void SetClient(IKelMediaStreamPlayClient* client);
  void StopBlocking() override { Abort(); }

 protected:
  void WorkingFunc() override;

 private:
  // One picture to the host; lock_ held.
  void DeliverToHost(const MediaFrame& picture);

  std::mutex lock_;  // held while a picture is delivered and while the client is set
  IKelMediaStreamPlayClient* client_ = nullptr;  // guarded by lock_
  bool byodMode_ = false;  // BYOD delivery is not built in this renderer yet
};
