/*
 * Turns a message into one line of text. Describe prints the header itself, then passes a
 * TextVisitor to the message's VisitBody, which calls back once per field; both write to the
 * visitor's stream, so the order of calls is the order of the text. Strings go through Quote and
 * doubles through Number. A single flag, fresh_, decides where the separating spaces go.
 */
#include "frame/message/MessageText.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace kelcast {

namespace {

// Length of the well-formed UTF-8 character of two to four bytes at `at`,
// or 0 (ASCII, a stray continuation byte, an overlong form, a surrogate,
// past U+10FFFF, or a character cut by the end of the string).
size_t Utf8Length(const std::string& s, size_t at) {
  // char may be signed, so bytes from 0x80 up would compare as negative without the cast.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  unsigned char low = 0x80;  // allowed range of the second byte
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // Must come before the reads of the later bytes, which would otherwise run past the end.
  if (at + length > s.size()) return 0;
  // Only the second byte has a narrowed range. E0 9F BF fails here since 9F is below A0, while E2
  // 82 AC passes and gives 3.
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

void PutEscapedByte(std::string& out, unsigned char b) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// Only reads; the visitor interface takes references because the reader
// shares it.
class TextVisitor : public MessageFieldVisitor {
 public:
  explicit TextVisitor(size_t maxStringBytes) : maxStringBytes_(maxStringBytes) {}

  // Without the cast the stream would print the byte as a character, not as a number.
  void Field(const char* name, uint8_t& value) override { Put(name) << int(value); }
  void Field(const char* name, int32_t& value) override { Put(name) << value; }
  void Field(const char* name, uint32_t& value) override { Put(name) << value; }
  void Field(const char* name, int64_t& value) override { Put(name) << value; }
  void Field(const char* name, double& value) override { Put(name) << MessageText::Number(value); }
  void Field(const char* name, std::string& value) override {
    Put(name) << MessageText::Quote(value, maxStringBytes_);
  }
  // The count is not printed, as the items show it.
  bool BeginList(const char* name, uint32_t& /*count*/) override {
    Put(name) << '[';
    fresh_ = true;
    return true;
  }
  void EndList() override {
    out_ << ']';
    // Needed for an empty list: nothing cleared the flag after '[', and the next field would be
    // glued to ']'.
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
    // No space right after '[' or '{', one before everything else.
    if (!fresh_) out_ << ' ';
    fresh_ = false;
    if (std::string(name) != "item") out_ << name << '=';
    return out_;
  }

  size_t maxStringBytes_;
  // Starts false because Describe has already written the header, so the first body field needs a
  // space.
  bool fresh_ = false;
};

}  // namespace

std::string MessageText::Quote(const std::string& value, size_t maxBytes) {
  std::string out = "\"";
  out.reserve(value.size() + 2);
  size_t at = 0;
  while (at < value.size()) {
    const unsigned char b = static_cast<unsigned char>(value[at]);
    const size_t length = Utf8Length(value, at);
    const size_t taken = length ? length : 1;
    // The limit counts bytes of the value, not of the escaped output. With maxBytes 2, the bytes
    // 61 C3 A9 stop at 1, since 1 + 2 is over 2, and give "a"... as the text.
    if (at + taken > maxBytes) break;
    if (length) {
      out.append(value, at, length);
    } else if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      PutEscapedByte(out, b);
    }
    at += taken;
  }
  out += '"';
  if (at < value.size()) out += "...";
  return out;
}

std::string MessageText::Number(double value) {
  // Handled apart from to_chars, whose text for a NaN can carry a sign or differ between
  // libraries.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char text[32];
  // The longest shortest form of a double, such as -1.7976931348623157e+308, has 24 characters, so
  // 32 suffice. to_chars adds no terminating NUL, hence the end pointer below.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string MessageText::Describe(const SDK_Message::MessageHeader& message,
                                  size_t maxStringBytes) {
  TextVisitor visitor(maxStringBytes);
  std::ostringstream& out = visitor.out_;
  out << message.ClassName() << '(' << int(message.group) << ',' << int(message.command)
      << ") seq=" << message.sequence;
  if (message.version != 0) out << " version=" << int(message.version);
  if (message.headerArg0 != 0) out << " headerArg0=" << message.headerArg0;
  if (message.headerArg1 != 0) out << " headerArg1=" << message.headerArg1;
  if (!message.headerText.empty())
    out << " headerText=" << Quote(message.headerText, maxStringBytes);
  // VisitBody is shared with the reader and so not const; this visitor only reads.
  const_cast<SDK_Message::MessageHeader&>(message).VisitBody(visitor);
  return out.str();
}

}  // namespace kelcast
