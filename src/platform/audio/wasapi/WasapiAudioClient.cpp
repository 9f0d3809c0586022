/*
 * Drives a COM audio client through the three stream interfaces with one object. Initialize
 * settles the format, opens the stream and fetches the capture or the render service; that choice
 * decides which half of the methods works, since capture calls need capture_ and render calls need
 * render_. Audio then passes through pointers lent by the system: GetBuffer hands one out and the
 * matching ReleaseBuffer gives it back. If loopback is refused, client_ and capture_ are both
 * swapped for the monitor's, and later calls run unchanged.
 */
#include "platform/audio/wasapi/WasapiAudioClient.h"

#include <ks.h>
#include <ksmedia.h>

#include "frame/KelLog.h"
#include "frame/KelUtf8.h"
#include "platform/audio/wasapi/WasapiAudioEndpoint.h"

namespace kelcast {

namespace {

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, spelt out: no import library defines it.
const GUID kFloatSubtype = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

bool IsFloat(const WAVEFORMATEX& wave) {
  if (wave.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
  // The subformat lies past the basic header, so the cast holds only if cbSize announces the 22
  // bytes WAVEFORMATEXTENSIBLE adds; a shorter block counts as not float.
  if (wave.wFormatTag != WAVE_FORMAT_EXTENSIBLE || wave.cbSize < 22) return false;
  const auto& ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(wave);
  return ext.SubFormat == kFloatSubtype;
}

DWORD ChannelMask(int channels) {
  switch (channels) {
    case 1: return KSAUDIO_SPEAKER_MONO;
    case 2: return KSAUDIO_SPEAKER_STEREO;
    case 4: return KSAUDIO_SPEAKER_QUAD;
    case 6: return KSAUDIO_SPEAKER_5POINT1;
    case 8: return KSAUDIO_SPEAKER_7POINT1;
    default: return 0;
  }
}

}  // namespace

WasapiAudioClient::WasapiAudioClient(std::shared_ptr<WasapiApartment> apartment,
                                     std::shared_ptr<WasapiAudioEndpoint> endpoint,
                                     ComPtr<IAudioClient> client)
    : apartment_(std::move(apartment)), endpoint_(std::move(endpoint)), client_(std::move(client)) {}

WasapiAudioClient::~WasapiAudioClient() {
  // The interfaces are reset by hand because members outlive this body: left to their own
  // destructors, they would be released only after `com` had ended. CoTaskMemFree accepts null,
  // the value of mix_ if no mix format was read.
  WasapiComScope com;
  capture_.Reset();
  render_.Reset();
  client_.Reset();
  CoTaskMemFree(mix_);
}

bool WasapiAudioClient::GetDevicePeriod(int64_t* defaultPeriodHns) {
  if (!defaultPeriodHns) return false;
  WasapiComScope com;
  REFERENCE_TIME period = 0;
  if (FAILED(client_->GetDevicePeriod(&period, nullptr))) return false;
  *defaultPeriodHns = period;
  return true;
}

bool WasapiAudioClient::GetMixFormat(KelAudioMixFormat* format) {
  if (!format) return false;
  WasapiComScope com;
  WAVEFORMATEX* wave = nullptr;
  const HRESULT hr = client_->GetMixFormat(&wave);
  if (FAILED(hr) || !wave) {
    KEL_LOG(2) << "no mix format on " << KelUtf8::FromWide(endpoint_->Name()) << ": " << HrText(hr);
    return false;
  }
  // The earlier block is freed only once a new one is in hand, so a failed call leaves mix_
  // usable. A pointer StreamFormat returned to the old block is dead from here on.
  CoTaskMemFree(mix_);
  mix_ = wave;
  format->channels = wave->nChannels;
  format->sampleRate = static_cast<int>(wave->nSamplesPerSec);
  format->bitsPerSample = wave->wBitsPerSample;
  format->isFloat = IsFloat(*wave);
  return true;
}

const WAVEFORMATEX* WasapiAudioClient::StreamFormat(const KelAudioMixFormat& format) {
  // The system's own block keeps details, such as its channel mask, that the built one can only
  // derive from the channel count. Either result points to storage this object owns.
  if (mix_ && IsFloat(*mix_) && mix_->nChannels == format.channels &&
      static_cast<int>(mix_->nSamplesPerSec) == format.sampleRate && mix_->wBitsPerSample == 32) {
    return mix_;
  }
  built_ = WAVEFORMATEXTENSIBLE{};
  WAVEFORMATEX& wave = built_.Format;
  wave.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wave.nChannels = static_cast<WORD>(format.channels);
  wave.nSamplesPerSec = static_cast<DWORD>(format.sampleRate);
  wave.wBitsPerSample = 32;
  // For 2 channels at 48000 Hz a frame is 2 * 4 = 8 bytes and a second 48000 * 8 = 384000 bytes.
  // Initialize caps the channels at 32, so a frame is at most 128 bytes and fits the WORD.
  wave.nBlockAlign = static_cast<WORD>(format.channels * 4);
  wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
  wave.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  built_.Samples.wValidBitsPerSample = 32;
  built_.dwChannelMask = ChannelMask(format.channels);
  built_.SubFormat = kFloatSubtype;
  return &wave;
}

bool WasapiAudioClient::Initialize(bool loopback, int64_t bufferDurationHns,
                                   const KelAudioMixFormat& format) {
  // A service already held means the stream is open, and a second Initialize is refused. Only
  // 32-bit float passes, because the buffers are handed out as float pointers without conversion.
  if (capture_ || render_ || !format.isFloat || format.bitsPerSample != 32 ||
      format.channels <= 0 || format.channels > 32 || format.sampleRate <= 0) {
    return false;
  }
  WasapiComScope com;
  if (!com.Ok()) return false;
  const WAVEFORMATEX* wave = StreamFormat(format);
  const std::string name = KelUtf8::FromWide(endpoint_->Name());
  HRESULT hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0,
                                   bufferDurationHns, 0, wave, nullptr);
  if (FAILED(hr)) {
    KEL_LOG(2) << (loopback ? "loopback" : "render") << " stream on " << name
               << " refused: " << HrText(hr);
    return false;
  }
  if (!loopback) {
    hr = client_->GetService(__uuidof(IAudioRenderClient),
                             reinterpret_cast<void**>(render_.GetAddressOf()));
    if (FAILED(hr)) KEL_LOG(2) << "no render service on " << name << ": " << HrText(hr);
    return SUCCEEDED(hr);
  }
  hr = client_->GetService(__uuidof(IAudioCaptureClient),
                           reinterpret_cast<void**>(capture_.GetAddressOf()));
  if (SUCCEEDED(hr)) return true;
  // Keeps GetCaptureClient answering null if the monitor fails too.
  capture_.Reset();
  if (hr != AUDCLNT_E_WRONG_ENDPOINT_TYPE) {
    KEL_LOG(2) << "no loopback capture service on " << name << ": " << HrText(hr);
    return false;
  }
  return CaptureFromMonitor(bufferDurationHns, wave);
}

bool WasapiAudioClient::CaptureFromMonitor(int64_t bufferDurationHns, const WAVEFORMATEX* wave) {
  const std::string name = KelUtf8::FromWide(endpoint_->Name());
  std::wstring monitorName;
  ComPtr<IMMDevice> monitor = endpoint_->FindMonitor(&monitorName);
  if (!monitor) {
    KEL_LOG(3) << "loopback capture refused on " << name
               << " (AUDCLNT_E_WRONG_ENDPOINT_TYPE) and no monitor capture endpoint records it";
    return false;
  }
  const std::string monitorText = KelUtf8::FromWide(monitorName);
  // Both interfaces are built in locals and moved into the members only when all steps have
  // succeeded, so a failure leaves client_ and capture_ as they were.
  ComPtr<IAudioClient> client;
  HRESULT hr = monitor->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                 reinterpret_cast<void**>(client.GetAddressOf()));
  // No loopback flag here: the monitor is itself a capture endpoint. It gets the same `wave`, so
  // the caller's format holds whichever source is used.
  if (SUCCEEDED(hr)) hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, bufferDurationHns, 0, wave, nullptr);
  ComPtr<IAudioCaptureClient> capture;
  if (SUCCEEDED(hr))
    hr = client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(capture.GetAddressOf()));
  if (FAILED(hr)) {
    KEL_LOG(3) << "loopback capture refused on " << name << " and its monitor " << monitorText
               << " cannot capture: " << HrText(hr);
    return false;
  }
  KEL_LOG(2) << "loopback capture refused on " << name
             << " (AUDCLNT_E_WRONG_ENDPOINT_TYPE): capturing from its monitor " << monitorText;
  // Start, Stop, Reset and GetBufferSize act on client_, so it must change together with capture_;
  // otherwise the stream started would not be the one read.
  client_ = std::move(client);
  capture_ = std::move(capture);
  monitorName_ = monitorName;
  return true;
}

bool WasapiAudioClient::GetBufferSize(uint32_t* frames) {
  if (!frames) return false;
  WasapiComScope com;
  UINT32 count = 0;
  if (FAILED(client_->GetBufferSize(&count))) return false;
  *frames = count;
  return true;
}

bool WasapiAudioClient::Reset() {
  WasapiComScope com;
  return SUCCEEDED(client_->Reset());
}

bool WasapiAudioClient::Start() {
  WasapiComScope com;
  return SUCCEEDED(client_->Start());
}

bool WasapiAudioClient::Stop() {
  WasapiComScope com;
  return SUCCEEDED(client_->Stop());
}

IKelAudioCaptureClient* WasapiAudioClient::GetCaptureClient() { return capture_ ? this : nullptr; }

IKelAudioRenderClient* WasapiAudioClient::GetRenderClient() { return render_ ? this : nullptr; }

bool WasapiAudioClient::GetNextPacketSize(uint32_t* frames) {
  if (!frames || !capture_) return false;
  WasapiComScope com;
  UINT32 next = 0;
  if (FAILED(capture_->GetNextPacketSize(&next))) return false;
  *frames = next;
  return true;
}

bool WasapiAudioClient::GetBuffer(const float** data, uint32_t* frames, uint32_t* flags,
                                  uint64_t* devicePosition) {
  if (!data || !frames || !flags || !capture_) return false;
  WasapiComScope com;
  BYTE* bytes = nullptr;
  UINT32 count = 0;
  DWORD got = 0;
  UINT64 position = 0;
  const HRESULT hr = capture_->GetBuffer(&bytes, &count, &got, &position, nullptr);
  if (FAILED(hr)) return false;
  // AUDCLNT_S_BUFFER_EMPTY lends nothing, and nothing is to be released.
  emptyPacket_ = hr == AUDCLNT_S_BUFFER_EMPTY;
  *data = emptyPacket_ ? nullptr : reinterpret_cast<const float*>(bytes);
  *frames = emptyPacket_ ? 0 : count;
  *flags = got;
  if (devicePosition) *devicePosition = position;
  return true;
}

bool WasapiAudioClient::ReleaseBuffer(uint32_t frames) {
  if (!capture_) return false;
  // Nothing was lent, so the system is not called: after an empty packet ReleaseBuffer(0) succeeds
  // and ReleaseBuffer(480) fails. The flag is cleared either way.
  if (emptyPacket_) {
    emptyPacket_ = false;
    return frames == 0;
  }
  WasapiComScope com;
  return SUCCEEDED(capture_->ReleaseBuffer(frames));
}

bool WasapiAudioClient::GetCurrentPadding(uint32_t* frames) {
  if (!frames || !render_) return false;
  WasapiComScope com;
  UINT32 padding = 0;
  // Padding is what has been written and not yet played, so the room left is the buffer size less
  // this: with 1056 frames and a padding of 480, 576 may be asked of GetBuffer.
  if (FAILED(client_->GetCurrentPadding(&padding))) return false;
  *frames = padding;
  return true;
}

bool WasapiAudioClient::GetBuffer(uint32_t frames, float** data) {
  if (!data || !render_) return false;
  WasapiComScope com;
  BYTE* bytes = nullptr;
  if (FAILED(render_->GetBuffer(frames, &bytes))) return false;
  *data = reinterpret_cast<float*>(bytes);
  return true;
}

bool WasapiAudioClient::ReleaseBuffer(uint32_t frames, uint32_t flags) {
  if (!render_) return false;
  WasapiComScope com;
  return SUCCEEDED(render_->ReleaseBuffer(frames, flags));
}

}  // namespace kelcast
