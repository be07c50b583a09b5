/*
 * Gives the typed reads of a fetched Oracle value: a read returns the held alternative when it
 * fits and otherwise ends in fail_read, which throws the matching OracleDriverError; read_bool
 * alone reports a mismatch by returning nothing.
 */
#include "providers/database/oracle/driver.h"

#include <fmt/format.h>

namespace quillmere {
namespace {

// The client's name for the form a value is held in, as its conversion errors show it.
const char* held_form(const OracleValueData& data) {
  // The numbers are positions in OracleValueData, so reordering its alternatives would silently
  // mislabel errors. OracleOpaque, at 10, takes the default; fail_read deals with
  // OracleUnreadable, at 11, before calling this.
  switch (data.index()) {
    case 0:
      return "null";
    case 1:
      return "text";
    case 2:
      return "raw";
    case 3:
      return "double";
    case 4:
      return "int64";
    case 5:
      return "uint64";
    case 6:
      return "boolean";
    case 7:
      return "timestamp";
    case 8:
      return "interval day to second";
    case 9:
      return "interval year to month";
    default:
      return "object";
  }
}

// An unreadable value's own text and NULL are checked first, which leaves the conversion message
// for real mismatches: read_double on a held int64 gives "invalid type conversion from int64 to
// double".
[[noreturn]] void fail_read(const OracleValueData& data, const char* wanted) {
  if (const auto* unreadable = std::get_if<OracleUnreadable>(&data))
    throw OracleDriverError(unreadable->text);
  if (std::holds_alternative<OracleNull>(data)) throw OracleDriverError("NULL value found");
  throw OracleDriverError(fmt::format("invalid type conversion from {} to {}", held_form(data), wanted));
}

template <typename T>
T read_as(const OracleValueData& data, const char* wanted) {
  if (const auto* value = std::get_if<T>(&data)) return *value;
  fail_read(data, wanted);
}

}  // namespace

std::string OracleValue::read_text() const {
  if (const auto* text = std::get_if<std::string>(&data_)) return *text;
  if (const auto* value = std::get_if<std::int64_t>(&data_)) return std::to_string(*value);
  if (const auto* value = std::get_if<std::uint64_t>(&data_)) return std::to_string(*value);
  fail_read(data_, "text");
}

std::vector<std::uint8_t> OracleValue::read_bytes() const {
  return read_as<std::vector<std::uint8_t>>(data_, "raw");
}

double OracleValue::read_double() const { return read_as<double>(data_, "double"); }

OracleTimestamp OracleValue::read_timestamp() const { return read_as<OracleTimestamp>(data_, "timestamp"); }

OracleIntervalDs OracleValue::read_interval_ds() const {
  return read_as<OracleIntervalDs>(data_, "interval day to second");
}

OracleIntervalYm OracleValue::read_interval_ym() const {
  return read_as<OracleIntervalYm>(data_, "interval year to month");
}

// Even NULL and unreadable values give nullopt here instead of an exception.
std::optional<bool> OracleValue::read_bool() const {
  if (const auto* value = std::get_if<bool>(&data_)) return *value;
  return std::nullopt;
}

}  // namespace quillmere
