#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/json/json.h"
#include "support/json/value_reader.h"

namespace quillmere {

// Readers of named IPC arguments. A fault in a present value throws JsonReadError, whose text is the
// reason of the command's "invalid args" error; a missing required key is the caller's to report,
// with missing_required_key_reason as the reason.

// The argument `key` read as T; none when the key is missing or the arguments are not an object.
// A present key is always read, so JSON null fails unless T itself accepts it.
template <typename T>
std::optional<T> read_arg(const Json& args, std::string_view key) {
  const Json* value = json_find_member(args, key);
  if (value == nullptr) return std::nullopt;
  return JsonReader<T>::read(*value);
}

// An optional argument: a missing key and JSON null both read as none.
template <typename T>
std::optional<T> read_opt_arg(const Json& args, std::string_view key) {
  const Json* value = json_find_member(args, key);
  if (value == nullptr) return std::nullopt;
  return JsonReader<std::optional<T>>::read(*value);
}

// "command {command} missing required key {key}"
std::string missing_required_key_reason(std::string_view command, std::string_view key);

}  // namespace quillmere
