// Walks the body fields of a control message in declaration order.
//
// Every message class lists its fields once, in VisitBody(); the serialiser's
// writer and reader, and the text dump, are visitors. That keeps the byte
// layout and the class declaration from drifting apart.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "kelcast/KelExport.h"

namespace kelcast {

class KELCAST_API MessageFieldVisitor {
 public:
  virtual ~MessageFieldVisitor() = default;

  virtual void Field(const char* name, uint8_t& value) = 0;
  virtual void Field(const char* name, int32_t& value) = 0;
  virtual void Field(const char* name, uint32_t& value) = 0;
  virtual void Field(const char* name, int64_t& value) = 0;
  virtual void Field(const char* name, double& value) = 0;
  virtual void Field(const char* name, std::string& value) = 0;

  // A list or vector of `count` items follows. A writer is given the size, a
  // reader stores the size it read. False: do not visit the items (failure).
  virtual bool BeginList(const char* name, uint32_t& count) = 0;
  virtual void EndList() {}
  // A nested record follows (text dumps only; no bytes on the wire).
  virtual void BeginRecord(const char* /*name*/) {}
  virtual void EndRecord() {}

  // True when the visitor fills the fields (the reader).
  virtual bool Reading() const = 0;
  // True once the visitor has given up (bad input); further fields are ignored.
  virtual bool Failed() const = 0;
};

// Field name and field in one: KEL_FIELD(visitor, width).
#define KEL_FIELD(visitor, field) (visitor).Field(#field, field)

// Visits a std::list or std::vector; `each(visitor, item)` visits one item.
template <class Container, class Each>
void VisitList(MessageFieldVisitor& visitor, const char* name, Container& items, Each each) {
  // Clamped so that an absurd size cannot wrap to a small count.
  constexpr size_t kMaxCount = std::numeric_limits<uint32_t>::max();
  uint32_t count = static_cast<uint32_t>(items.size() > kMaxCount ? kMaxCount : items.size());
  if (!visitor.BeginList(name, count)) return;
  if (visitor.Reading()) {
    items.clear();
    // The reader has checked `count` against its limits and the bytes left,
    // and stops at the first item that does not fit.
    for (uint32_t i = 0; i < count && !visitor.Failed(); ++i) {
      items.emplace_back();
      each(visitor, items.back());
    }
  } else {
    for (auto& item : items) each(visitor, item);
  }
  visitor.EndList();
}

// Visits a nested record that has a Visit(MessageFieldVisitor&) member.
template <class Record>
void VisitRecord(MessageFieldVisitor& visitor, const char* name, Record& record) {
  visitor.BeginRecord(name);
  record.Visit(visitor);
  visitor.EndRecord();
}

#define KEL_RECORD(visitor, field) VisitRecord((visitor), #field, field)
#define KEL_RECORD_LIST(visitor, field) \
  VisitList((visitor), #field, field,   \
            [](MessageFieldVisitor& v, auto& item) { VisitRecord(v, "item", item); })
#define KEL_VALUE_LIST(visitor, field) \
  VisitList((visitor), #field, field,  \
            [](MessageFieldVisitor& v, auto& item) { v.Field("item", item); })

}  // namespace kelcast
