#include "host/ControlFrameCodec.h"

#include "frame/KelLog.h"
#include "kelcast/message/DifferentProtocol.h"
#include "kelcast/message/SdkMessage.h"

namespace kelcast {

std::vector<uint8_t> ControlFrameCodec::Encode(
    const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  std::vector<uint8_t> frame;
  if (!message) return frame;
  // The serialiser's framed form is exactly the control connection's frame.
  std::shared_ptr<DataBuffer> framed = DifferentProtocol::Serialize(message, true);
  if (!framed || framed->Size() <= 4 || framed->Size() - 4 > kMaxFrameBytes) return frame;
  return framed->Bytes();
}

bool ControlFrameCodec::Feed(const uint8_t* data, size_t size) {
  if (failed_) return false;
  buffer_.insert(buffer_.end(), data, data + size);
  size_t offset = 0;
  while (buffer_.size() - offset >= 4) {
    uint32_t length = 0;
    // Checked on the prefix alone, so a length that can never be a message
    // fails now rather than after the peer has sent that many bytes.
    if (!DifferentProtocol::ReadFrameLength(buffer_.data() + offset, length)) {
      KEL_LOG(3) << "control frame of " << length << " bytes refused";
      failed_ = true;
      break;
    }
    if (buffer_.size() - offset - 4 < length) break;
    auto message = DifferentProtocol::Parse(buffer_.data() + offset + 4, length);
    if (!message) {
      KEL_LOG(3) << "control frame of " << length << " bytes does not parse";
      failed_ = true;
      break;
    }
    ready_.push_back(std::move(message));
    offset += 4 + length;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
  return !failed_;
}

bool ControlFrameCodec::Next(std::shared_ptr<SDK_Message::MessageHeader>& message) {
  if (ready_.empty()) return false;
  message = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

}  // namespace kelcast
