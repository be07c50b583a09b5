/*
 * Declares the JsonReader specializations for the four command arguments; code that reads one must
 * include this header first, since a specialization has to be declared before its first use.
 */
#pragma once

#include "domain/connections/connection_forms.h"
#include "support/json/value_reader.h"

namespace quillmere {

template <>
struct JsonReader<GroupFormData> {
  static GroupFormData read(const Json& node);
};
template <>
struct JsonReader<ConnectionFormData> {
  static ConnectionFormData read(const Json& node);
};
template <>
struct JsonReader<ConnectionPatchData> {
  static ConnectionPatchData read(const Json& node);
};
template <>
struct JsonReader<TestConnectionRequest> {
  static TestConnectionRequest read(const Json& node);
};

}  // namespace quillmere
