#include "frame/message/MessageText.h"

#include <sstream>

namespace {

// Only reads; the visitor interface takes references because the reader
// shares it.
class TextVisitor : public MessageFieldVisitor {
 public:
  void Field(const char* name, uint8_t& value) override { Put(name) << int(value); }
  void Field(const char* name, int32_t& value) override { Put(name) << value; }
  void Field(const char* name, uint32_t& value) override { Put(name) << value; }
  void Field(const char* name, int64_t& value) override { Put(name) << value; }
  void Field(const char* name, double& value) override { Put(name) << value; }
  void Field(const char* name, std::string& value) override {
    constexpr size_t kShown = 64;
    Put(name) << '"' << value.substr(0, kShown) << (value.size() > kShown ? "...\"" : "\"");
  }
  bool BeginList(const char* name, uint32_t& /*count*/) override {
    Put(name) << '[';
    fresh_ = true;
    return true;
  }
  void EndList() override {
    out_ << ']';
    fresh_ = false;
  }
  void BeginRecord(const char* name) override {
    Put(name) << '{';
    fresh_ = true;
  }
  void EndRecord() override {
    out_ << '}';
    fresh_ = false;
  }
  bool Reading() const override { return false; }
  bool Failed() const override { return false; }

  std::ostringstream out_;

 private:
  // Items of a list are written without their name.
  std::ostream& Put(const char* name) {
    if (!fresh_) out_ << ' ';
    fresh_ = false;
    if (std::string(name) != "item") out_ << name << '=';
    return out_;
  }

  bool fresh_ = false;
};

}  // namespace

std::string MessageText::Describe(const SDK_Message::MessageHeader& message) {
  TextVisitor visitor;
  visitor.out_ << message.ClassName() << '(' << int(message.group) << ',' << int(message.command)
               << ") seq=" << message.sequence;
  // VisitBody is shared with the reader and so not const; this visitor only reads.
  const_cast<SDK_Message::MessageHeader&>(message).VisitBody(visitor);
  return visitor.out_.str();
}
