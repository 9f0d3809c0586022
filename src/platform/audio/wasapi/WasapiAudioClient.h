// One shared-mode WASAPI stream on an output endpoint: loopback capture of
// what it plays (AUDCLNT_STREAMFLAGS_LOOPBACK) or rendering to it, in the
// format the caller passes (the endpoint's mix format, 32-bit float).
//
// Where the system refuses loopback on the endpoint (GetService of the
// capture client answers AUDCLNT_E_WRONG_ENDPOINT_TYPE, as Wine's sound
// drivers do), the stream captures instead from the endpoint's monitor
// capture endpoint ("Monitor of <name>", WasapiAudioEndpoint::FindMonitor),
// which records the same sound; that is logged as a warning. A monitor
// records after the endpoint's own volume where the system applies one.
//
// Every call fails (false) once the device is gone (AUDCLNT_E_DEVICE_INVALIDATED
// and the like). Used by one thread.
#pragma once

#include <audioclient.h>

#include <memory>
#include <string>

#include "platform/audio/IKelAudioClient.h"
#include "platform/audio/wasapi/WasapiApartment.h"
#include "platform/audio/wasapi/WasapiCom.h"

namespace kelcast {

class WasapiAudioEndpoint;

class WasapiAudioClient : public IKelAudioClient,
                          public IKelAudioCaptureClient,
                          public IKelAudioRenderClient {
 public:
  WasapiAudioClient(std::shared_ptr<WasapiApartment> apartment,
                    std::shared_ptr<WasapiAudioEndpoint> endpoint, ComPtr<IAudioClient> client);
  ~WasapiAudioClient() override;

  // IKelAudioClient
  bool GetDevicePeriod(int64_t* defaultPeriodHns) override;
  bool GetMixFormat(KelAudioMixFormat* format) override;
  bool Initialize(bool loopback, int64_t bufferDurationHns,
                  const KelAudioMixFormat& format) override;
  bool GetBufferSize(uint32_t* frames) override;
  bool Reset() override;
  bool Start() override;
  bool Stop() override;
  IKelAudioCaptureClient* GetCaptureClient() override;
  IKelAudioRenderClient* GetRenderClient() override;

  // IKelAudioCaptureClient
  bool GetNextPacketSize(uint32_t* frames) override;
  bool GetBuffer(const float** data, uint32_t* frames, uint32_t* flags,
                 uint64_t* devicePosition) override;
  bool ReleaseBuffer(uint32_t frames) override;

  // IKelAudioRenderClient
  bool GetCurrentPadding(uint32_t* frames) override;
  bool GetBuffer(uint32_t frames, float** data) override;
  bool ReleaseBuffer(uint32_t frames, uint32_t flags) override;

  // After a loopback Initialize: the capture comes from the monitor endpoint
  // named here, not from the endpoint's loopback ("" when it is the loopback).
  const std::wstring& MonitorName() const { return monitorName_; }

 private:
  // The stream's format: the mix format read when it matches, else 32-bit
  // float of `format`'s shape.
  const WAVEFORMATEX* StreamFormat(const KelAudioMixFormat& format);
  bool CaptureFromMonitor(int64_t bufferDurationHns, const WAVEFORMATEX* wave);

  const std::shared_ptr<WasapiApartment> apartment_;  // first: released last
  const std::shared_ptr<WasapiAudioEndpoint> endpoint_;
  ComPtr<IAudioClient> client_;
  ComPtr<IAudioCaptureClient> capture_;
  ComPtr<IAudioRenderClient> render_;
  WAVEFORMATEX* mix_ = nullptr;  // from GetMixFormat, CoTaskMemFree'd
  WAVEFORMATEXTENSIBLE built_{};
  std::wstring monitorName_;
  bool emptyPacket_ = false;  // the last capture GetBuffer had nothing to lend
};

}  // namespace kelcast
