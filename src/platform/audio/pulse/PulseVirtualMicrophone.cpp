/*
 * Builds a recordable source out of two server modules and feeds it through a separate blocking
 * playback stream. Start opens a control connection, loads the sink and then the source on its
 * monitor, and connects the stream to the sink; Write then only touches the stream. Stop takes the
 * same chain apart from the other end and also serves as the clean-up for a Start that fails
 * halfway, so it copes with parts that were never made.
 */
#include "platform/audio/pulse/PulseVirtualMicrophone.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include "frame/KelLog.h"
#include "platform/audio/pulse/PulseMainloop.h"

namespace kelcast {

namespace {
// Sits on the stack of the waiting caller while a callback on the loop thread fills it in. That
// works because Finish returns only once the operation has ended or been cancelled, so no callback
// reaches it afterwards.
struct Answer {
  PulseMainloop* loop;
  uint32_t index = PA_INVALID_INDEX;
};

// When the server refuses a module, libpulse passes PA_INVALID_INDEX here, so a refusal needs no
// flag of its own.
void OnIndex(pa_context*, uint32_t index, void* userdata) {
  auto* answer = static_cast<Answer*>(userdata);
  answer->index = index;
  answer->loop->Signal();
}

void OnSuccess(pa_context*, int, void* userdata) { static_cast<Answer*>(userdata)->loop->Signal(); }

// The name goes unquoted into the module arguments, where a space or a quote would change how they
// are parsed.
bool NameUsable(const std::string& name) {
  if (name.empty() || name.size() > 100) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// source_properties='device.description="TEXT"', without what would end a quote.
std::string DescriptionArgument(const std::string& text) {
  std::string clean;
  // The cast keeps UTF-8 text: where char is signed, bytes from 0x80 up would otherwise compare as
  // negative and be dropped.
  for (char c : text)
    if (c != '"' && c != '\\' && c != '\'' && static_cast<unsigned char>(c) >= 0x20) clean += c;
  return "source_properties='device.description=\"" + clean + "\"'";
}
}  // namespace

PulseVirtualMicrophone::~PulseVirtualMicrophone() { Stop(); }

uint32_t PulseVirtualMicrophone::LoadModule(const char* module, const std::string& arguments) {
  // Declared before the lock, so the lock is released before the answer goes away.
  Answer answer{loop_.get()};
  PulseMainloop::Lock lock(*loop_);
  pa_operation* op = pa_context_load_module(loop_->Context(), module, arguments.c_str(), OnIndex, &answer);
  if (!op || !loop_->Finish(op)) return PA_INVALID_INDEX;
  return answer.index;
}

void PulseVirtualMicrophone::UnloadModule(uint32_t index) {
  // Lets Stop pass both indices without checking which modules were loaded.
  if (index == PA_INVALID_INDEX) return;
  Answer answer{loop_.get()};
  PulseMainloop::Lock lock(*loop_);
  if (pa_operation* op = pa_context_unload_module(loop_->Context(), index, OnSuccess, &answer))
    loop_->Finish(op);
}

bool PulseVirtualMicrophone::Start(const std::string& name, const std::string& description) {
  // Runs before the name check, so even a rejected name ends a microphone that was running.
  Stop();
  if (!NameUsable(name)) {
    KEL_LOG(3) << "virtual microphone name not usable: " << name;
    return false;
  }
  std::string error;
  loop_ = PulseMainloop::Open(nullptr, "kelcast", error);
  if (!loop_) {
    KEL_LOG(3) << "virtual microphone: no PulseAudio server: " << error;
    return false;
  }
  const std::string feed = name + "_feed";
  sinkModule_ = LoadModule("module-null-sink", "sink_name=" + feed + " rate=48000 channels=2");
  // The source names the sink's monitor as its master, so the sink has to exist first. If the sink
  // fails, sourceModule_ keeps the invalid index Stop gave it, and the one check below covers both
  // failures.
  if (sinkModule_ != PA_INVALID_INDEX)
    sourceModule_ = LoadModule("module-remap-source", "master=" + feed + ".monitor source_name=" +
                                                          name + " " + DescriptionArgument(description));
  if (sourceModule_ == PA_INVALID_INDEX) {
    KEL_LOG(3) << "virtual microphone " << name << ": PulseAudio refused its modules";
    Stop();
    return false;
  }
  pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, kRate, kChannels};
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  // Two bytes per sample, a tenth of a second: 19200 bytes at 48 kHz stereo. The fields set to -1
  // are left to the server.
  attr.tlength = kRate * kChannels * 2 / 10;  // 100 ms
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  int code = 0;
  stream_ = pa_simple_new(nullptr, "kelcast", PA_STREAM_PLAYBACK, feed.c_str(), "BYOD microphone",
                          &sampleSpec, nullptr, &attr, &code);
  if (!stream_) {
    KEL_LOG(3) << "virtual microphone " << name << ": no playback stream: " << pa_strerror(code);
    Stop();
    return false;
  }
  sourceName_ = name;
  KEL_LOG(1) << "virtual microphone " << name << " ready";
  return true;
}

bool PulseVirtualMicrophone::Write(const void* data, int bytes) {
  if (!stream_ || bytes <= 0) return false;
  int error = 0;
  // Blocks until the server has taken the data, which paces the caller to real time.
  return pa_simple_write(stream_, data, static_cast<size_t>(bytes), &error) == 0;
}

void PulseVirtualMicrophone::Stop() {
  // Freed without draining, so audio still queued is dropped.
  if (stream_) {
    pa_simple_free(stream_);
    stream_ = nullptr;
  }
  if (loop_) {
    // Unloading needs the connection, hence before loop_ is reset; the source goes first because
    // it reads from the sink's monitor.
    UnloadModule(sourceModule_);
    UnloadModule(sinkModule_);
  }
  sourceModule_ = sinkModule_ = PA_INVALID_INDEX;
  loop_.reset();
  sourceName_.clear();
}

}  // namespace kelcast
