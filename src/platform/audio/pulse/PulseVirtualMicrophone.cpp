#include "platform/audio/pulse/PulseVirtualMicrophone.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <chrono>

#include "frame/KelLog.h"

namespace {
struct Answer {
  pa_threaded_mainloop* loop;
  uint32_t index = PA_INVALID_INDEX;
  bool done = false;
};

void OnState(pa_context*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

void OnIndex(pa_context*, uint32_t index, void* userdata) {
  auto* answer = static_cast<Answer*>(userdata);
  answer->index = index;
  answer->done = true;
  pa_threaded_mainloop_signal(answer->loop, 0);
}

void OnSuccess(pa_context*, int, void* userdata) {
  auto* answer = static_cast<Answer*>(userdata);
  answer->done = true;
  pa_threaded_mainloop_signal(answer->loop, 0);
}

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
  for (char c : text)
    if (c != '"' && c != '\\' && c != '\'' && static_cast<unsigned char>(c) >= 0x20) clean += c;
  return "source_properties='device.description=\"" + clean + "\"'";
}
}  // namespace

PulseVirtualMicrophone::~PulseVirtualMicrophone() { Stop(); }

bool PulseVirtualMicrophone::Connect() {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) return false;
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "kelcast");
  if (!context_) return false;
  pa_context_set_state_callback(context_, OnState, loop_);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  pa_threaded_mainloop_lock(loop_);
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_unlock(loop_);
    return false;
  }
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      pa_threaded_mainloop_unlock(loop_);
      return false;
    }
    pa_threaded_mainloop_wait(loop_);
  }
  pa_threaded_mainloop_unlock(loop_);
  return true;
}

void PulseVirtualMicrophone::Disconnect() {
  if (loop_) pa_threaded_mainloop_stop(loop_);
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  if (loop_) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

uint32_t PulseVirtualMicrophone::LoadModule(const char* module, const std::string& arguments) {
  Answer answer{loop_};
  pa_threaded_mainloop_lock(loop_);
  pa_operation* op = pa_context_load_module(context_, module, arguments.c_str(), OnIndex, &answer);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
  while (op && !answer.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
         std::chrono::steady_clock::now() < deadline)
    pa_threaded_mainloop_wait(loop_);
  if (op) {
    if (!answer.done) pa_operation_cancel(op);
    pa_operation_unref(op);
  }
  pa_threaded_mainloop_unlock(loop_);
  return answer.done ? answer.index : PA_INVALID_INDEX;
}

void PulseVirtualMicrophone::UnloadModule(uint32_t index) {
  if (index == PA_INVALID_INDEX) return;
  Answer answer{loop_};
  pa_threaded_mainloop_lock(loop_);
  pa_operation* op = pa_context_unload_module(context_, index, OnSuccess, &answer);
  while (op && !answer.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
    pa_threaded_mainloop_wait(loop_);
  if (op) pa_operation_unref(op);
  pa_threaded_mainloop_unlock(loop_);
}

bool PulseVirtualMicrophone::Start(const std::string& name, const std::string& description) {
  Stop();
  if (!NameUsable(name)) {
    KEL_LOG(3) << "virtual microphone name not usable: " << name;
    return false;
  }
  if (!Connect()) {
    KEL_LOG(3) << "virtual microphone: no PulseAudio server";
    Disconnect();
    return false;
  }
  const std::string feed = name + "_feed";
  sinkModule_ = LoadModule("module-null-sink", "sink_name=" + feed + " rate=48000 channels=2");
  if (sinkModule_ != PA_INVALID_INDEX)
    sourceModule_ = LoadModule("module-remap-source", "master=" + feed + ".monitor source_name=" +
                                                          name + " " + DescriptionArgument(description));
  if (sourceModule_ == PA_INVALID_INDEX) {
    KEL_LOG(3) << "virtual microphone " << name << ": PulseAudio refused its modules";
    Stop();
    return false;
  }
  pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, kChannels};
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = kRate * kChannels * 2 / 10;  // 100 ms
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  stream_ = pa_simple_new(nullptr, "kelcast", PA_STREAM_PLAYBACK, feed.c_str(), "BYOD microphone",
                          &spec, nullptr, &attr, &error);
  if (!stream_) {
    KEL_LOG(3) << "virtual microphone " << name << ": no playback stream: " << pa_strerror(error);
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
  return pa_simple_write(stream_, data, static_cast<size_t>(bytes), &error) == 0;
}

void PulseVirtualMicrophone::Stop() {
  if (stream_) {
    pa_simple_free(stream_);
    stream_ = nullptr;
  }
  if (context_) {
    UnloadModule(sourceModule_);
    UnloadModule(sinkModule_);
  }
  sourceModule_ = sinkModule_ = PA_INVALID_INDEX;
  Disconnect();
  sourceName_.clear();
}
