/*
 * Reads three Oracle settings from the JSON options of a connection. Each reader looks its key up
 * through one shared helper, accepts the value in the forms it knows and otherwise falls back to
 * its default instead of reporting an error.
 */
#include "providers/database/oracle/oracle_connection_options.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "support/sql/unicode_whitespace.h"
#include "support/text/decimal_integer.h"

namespace quillmere {

namespace {

// The result points into the configuration's own JSON, so it must not be used after the
// configuration changes or goes away.
const Json* option(const ConnectionConfig& config, const char* key) {
  if (!config.options || !config.options->is_object()) return nullptr;
  auto it = config.options->find(key);
  return it == config.options->end() ? nullptr : &*it;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes an unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<std::uint64_t> major_of(const Json& value) {
  // The unsigned form is tested first because the JSON library's integer test is true for it as
  // well.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    return n >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = trim_unicode_whitespace(value.get_ref<const std::string&>());
  // A minus sign is refused before parsing, so the cast to unsigned below cannot wrap a negative
  // number into a huge one.
  if (text.empty() || text.front() == '-') return std::nullopt;
  const auto parsed = parse_decimal_i64(text);
  return parsed ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*parsed)) : std::nullopt;
}

}  // namespace

bool read_oracle_allow_legacy_auth(const ConnectionConfig& config) {
  const Json* value = option(config, "oracleAllowLegacyAuth");
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  return value->is_string() && lower(trim_unicode_whitespace(value->get_ref<const std::string&>())) == "true";
}

std::uint32_t read_oracle_instant_client_major(const ConnectionConfig& config) {
  const Json* value = option(config, "oracleInstantClientMajor");
  const auto major = value ? major_of(*value) : std::nullopt;
  // The number 19 and the text " 19 " both select 19, while 21, -1 and the float 19.0 all end at
  // 23.
  if (major && (*major == 19 || *major == 11 || *major == 23)) return static_cast<std::uint32_t>(*major);
  return 23;
}

std::optional<std::string> read_oracle_instant_client_dir(const ConnectionConfig& config) {
  const Json* value = option(config, "oracleInstantClientDir");
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view dir = trim_unicode_whitespace(value->get_ref<const std::string&>());
  if (dir.empty()) return std::nullopt;
  return std::string(dir);
}

}  // namespace quillmere
