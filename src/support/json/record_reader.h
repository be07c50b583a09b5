#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/json/json.h"
#include "support/json/json_read_error.h"
#include "support/json/value_reader.h"

namespace quillmere {

// What a reader does when a field's key (object form) or element (array form) is missing.
enum class FieldRule {
  Required,   // "missing field `key`" / "invalid length ..."; null is read by the field's reader
  Optional,   // std::optional member: a missing key reads as none; in the array form the element must
              // be there (null for none)
  Defaulted,  // keeps the record's initial value (false for a flag), in both forms
};

template <typename R>
struct RecordField {
  std::string_view key;
  FieldRule rule;
  void (*read)(R& record, const Json& value);
};

namespace record_detail {

template <typename M>
struct MemberOf;
template <typename C, typename T>
struct MemberOf<T C::*> {
  using Record = C;
  using Type = T;
};

template <auto Member>
using RecordOf = typename MemberOf<decltype(Member)>::Record;
template <auto Member>
using TypeOf = typename MemberOf<decltype(Member)>::Type;

template <auto Member>
void read_member(RecordOf<Member>& record, const Json& value) {
  record.*Member = JsonReader<TypeOf<Member>>::read(value);
}

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

}  // namespace record_detail

// Field descriptors over a data member: required_field<&Rec::name>("name"). A field with a reader of
// its own is written out: RecordField<Rec>{"key", FieldRule::Required, [](Rec& r, const Json& v) {...}}.
template <auto Member>
constexpr RecordField<record_detail::RecordOf<Member>> required_field(std::string_view key) {
  return {key, FieldRule::Required, &record_detail::read_member<Member>};
}

template <auto Member>
constexpr RecordField<record_detail::RecordOf<Member>> optional_field(std::string_view key) {
  static_assert(record_detail::kIsOptional<record_detail::TypeOf<Member>>,
                "an optional field needs a std::optional");
  return {key, FieldRule::Optional, &record_detail::read_member<Member>};
}

template <auto Member>
constexpr RecordField<record_detail::RecordOf<Member>> defaulted_field(std::string_view key) {
  return {key, FieldRule::Defaulted, &record_detail::read_member<Member>};
}

// Reads record R (default-constructible) from a JSON object or a JSON array:
// - object: keys matched exactly; unknown keys skipped with their value; the first missing required
//   field in field order fails with "missing field `key`";
// - array: the field values in field order; missing elements fail with "invalid length N, expected
//   struct Name with M elements" unless every field from there on is Defaulted; extra elements fail
//   with "invalid length N, expected fewer elements in array";
// - anything else: "invalid type: ..., expected struct Name".
// Repeated keys are refused by the text reader, which is the only place they can occur.
//
//   template <> struct JsonReader<GroupFormData> { static GroupFormData read(const Json& node); };
//   GroupFormData JsonReader<GroupFormData>::read(const Json& node) {
//     static constexpr auto reader = record_reader<GroupFormData>("GroupFormData",
//         required_field<&GroupFormData::name>("name"),
//         optional_field<&GroupFormData::description>("description"));
//     return reader.read(node);
//   }
template <typename R, std::size_t N>
class RecordReader {
 public:
  constexpr RecordReader(std::string_view name, std::array<RecordField<R>, N> fields)
      : name_(name), fields_(fields) {}

  std::string_view name() const { return name_; }

  R read(const Json& node) const {
    R record{};
    if (json_is_object(node)) {
      read_object(node, record);
    } else if (json_is_array(node)) {
      read_array(node, record);
    } else {
      throw_invalid_type(node, "struct " + std::string(name_));
    }
    return record;
  }

 private:
  void read_object(const Json& node, R& record) const {
    std::array<bool, N> seen{};
    for (std::size_t m = 0; m < json_size(node); ++m) {
      const std::string& key = json_member_key(node, m);
      for (std::size_t f = 0; f < N; ++f) {
        if (fields_[f].key == key) {
          fields_[f].read(record, json_member_value(node, m));
          seen[f] = true;
          break;
        }
      }
    }
    for (std::size_t f = 0; f < N; ++f) {
      if (!seen[f] && fields_[f].rule == FieldRule::Required) throw_missing_field(node, fields_[f].key);
    }
  }

  void read_array(const Json& node, R& record) const {
    const std::size_t length = json_size(node);
    for (std::size_t f = 0; f < N; ++f) {
      if (f < length) {
        fields_[f].read(record, json_array_at(node, f));
      } else if (fields_[f].rule != FieldRule::Defaulted) {
        throw_invalid_length(node, f,
                             "struct " + std::string(name_) + " with " + std::to_string(N) +
                                 (N == 1 ? " element" : " elements"));
      }
    }
    if (length > N) throw_invalid_length(node, length, "fewer elements in array");
  }

  std::string_view name_;
  std::array<RecordField<R>, N> fields_;
};

template <typename R, typename... Fields>
constexpr RecordReader<R, sizeof...(Fields)> record_reader(std::string_view name, Fields... fields) {
  return RecordReader<R, sizeof...(Fields)>(name, {fields...});
}

}  // namespace quillmere
