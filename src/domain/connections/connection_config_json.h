#pragma once

#include <string>
#include <string_view>

#include "domain/connections/connection_config.h"
#include "support/error/app_error.h"
#include "support/json/value_reader.h"

namespace quillmere {

// Readers of the configuration records (object or array form; JsonReadError with the reader texts).
template <>
struct JsonReader<AuthConfig> {
  static AuthConfig read(const Json& node);
};
template <>
struct JsonReader<SslConfig> {
  static SslConfig read(const Json& node);
};
template <>
struct JsonReader<SSHTunnelConfig> {
  static SSHTunnelConfig read(const Json& node);
};
template <>
struct JsonReader<PoolConfig> {
  static PoolConfig read(const Json& node);
};
template <>
struct JsonReader<ConnectionConfig> {
  static ConnectionConfig read(const Json& node);
};

// The object form: keys in field order, absent values and false flags left out.
Json connection_config_to_value(const ConnectionConfig& config);
// The compact text of that object: what the connections.config column holds.
std::string connection_config_to_json(const ConnectionConfig& config);

// Reads an already parsed value (an IPC argument, a parsed column). Throws JsonReadError.
ConnectionConfig connection_config_from_value(const Json& node);

// Reads the stored text; refuses repeated keys too, and appends " at line L column C" to the
// message. Throws JsonReadError.
ConnectionConfig parse_connection_config(std::string_view text);

// SYS_002 whose message is the JSON error's text.
AppError json_error_to_app_error(const std::exception& error);

}  // namespace quillmere
