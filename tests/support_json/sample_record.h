/*
 * Supplies records for the reader tests, together with the specialisations that read them from
 * JSON. Each record reader keeps its field list as a compile-time constant and hands the node to
 * it, and Sample takes a nested Endpoint so that one record can be read inside another.
 */
#pragma once

// Made-up records for the reader tests, with each kind of field the real records have.

#include <cstdint>
#include <optional>
#include <string>

#include "support/json/record_reader.h"

namespace quillmere::test {

enum class Mode { Off, On };

struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
};

// Required, optional (a nested record and a raw value among them) and defaulted flags.
struct Sample {
  Mode mode = Mode::Off;
  std::optional<std::string> label;
  std::optional<std::uint16_t> port;
  std::optional<Endpoint> endpoint;
  std::optional<Json> options;
  bool has_secret = false;
  bool needs_reentry = false;
};

struct Single {
  std::string name;
};

}  // namespace quillmere::test

namespace quillmere {

template <>
struct JsonEnumNames<test::Mode> {
  // Names stand in the order of the enumerators, so "on" at index 1 belongs to Mode::On; a new
  // enumerator needs its name at the same position.
  static constexpr std::string_view names[] = {"off", "on"};
};

template <>
struct JsonReader<test::Endpoint> {
  static test::Endpoint read(const Json& node) {
    using test::Endpoint;
    static constexpr auto reader = record_reader<Endpoint>(
        "Endpoint", required_field<&Endpoint::host>("host"), required_field<&Endpoint::port>("port"));
    return reader.read(node);
  }
};

template <>
struct JsonReader<test::Sample> {
  static test::Sample read(const Json& node) {
    using test::Sample;
    // The order of the fields matters: a JSON array is read by position, so
    // ["off",null,null,null,null] sets mode and leaves the four optional fields empty. The count
    // of seven also appears in the length error.
    static constexpr auto reader = record_reader<Sample>(
        "Sample", required_field<&Sample::mode>("mode"), optional_field<&Sample::label>("label"),
        optional_field<&Sample::port>("port"), optional_field<&Sample::endpoint>("endpoint"),
        optional_field<&Sample::options>("options"), defaulted_field<&Sample::has_secret>("hasSecret"),
        defaulted_field<&Sample::needs_reentry>("needsReentry"));
    return reader.read(node);
  }
};

template <>
struct JsonReader<test::Single> {
  static test::Single read(const Json& node) {
    using test::Single;
    static constexpr auto reader = record_reader<Single>("Single", required_field<&Single::name>("name"));
    return reader.read(node);
  }
};

}  // namespace quillmere
