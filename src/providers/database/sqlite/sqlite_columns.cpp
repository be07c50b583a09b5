#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "providers/database/sqlite/sqlite_columns_internal.h"
#include "support/text/byte_words.h"

namespace quillmere::sqlite {

// The affinity rules of SQLite's type system, applied to a declared type name, in their order.
std::optional<ParamKind> declared_affinity_kind(std::string decl) {
  std::transform(decl.begin(), decl.end(), decl.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const auto has = [&](std::string_view part) { return decl.find(part) != std::string::npos; };
  if (has("INT")) return ParamKind::Int64;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return ParamKind::String;
  if (has("BLOB")) return ParamKind::Bytes;
  if (has("REAL") || has("FLOA") || has("DOUB")) return ParamKind::Float64;
  return std::nullopt;  // NUMERIC affinity: integers, reals or text alike
}

namespace {

// The kind the values alone give; nullopt for a mix, Null when there were only NULLs.
std::optional<ParamKind> observed_kind(const SeenClasses& seen) {
  const int classes = seen.integer + seen.real + seen.text + seen.blob;
  if (classes == 0) return ParamKind::Null;
  if (classes == 1) {
    if (seen.integer) return ParamKind::Int64;
    if (seen.real) return ParamKind::Float64;
    if (seen.text) return ParamKind::String;
    return ParamKind::Bytes;
  }
  if (classes == 2 && seen.integer && seen.real) return ParamKind::Float64;
  return std::nullopt;
}

bool values_fit(const SeenClasses& seen, ParamKind kind) {
  const std::optional<ParamKind> observed = observed_kind(seen);
  if (observed == ParamKind::Null || observed == kind) return true;
  // Integers stored in a REAL column are still numbers of that column.
  return kind == ParamKind::Float64 && !seen.text && !seen.blob;
}

ColumnValueKind column_kind(const char* decltype_text, const SeenClasses& seen) {
  const bool any_value = seen.integer || seen.real || seen.text || seen.blob;
  if (decltype_text != nullptr && *decltype_text != '\0') {
    const std::optional<ParamKind> declared = declared_affinity_kind(decltype_text);
    if (!any_value) return declared;
    if (declared && values_fit(seen, *declared)) return declared;
    return observed_kind(seen);
  }
  if (!any_value) {
    // Only NULLs: a null column; no rows at all: nothing is known.
    if (seen.null) return ParamKind::Null;
    return std::nullopt;
  }
  return observed_kind(seen);
}

std::string storage_type_name(const ColumnValueKind& kind) {
  if (!kind) return "ANY";
  switch (*kind) {
    case ParamKind::Int64:
      return "INTEGER";
    case ParamKind::Float64:
      return "REAL";
    case ParamKind::String:
      return "TEXT";
    case ParamKind::Bytes:
      return "BLOB";
    default:
      return "NULL";
  }
}

// Decodes UTF-8 strictly; each byte that does not start a well-formed sequence becomes U+FFFD.
std::string valid_utf8(const unsigned char* data, std::size_t size) {
  // Most text is ASCII, and ASCII is valid as it stands: copy it whole.
  std::size_t i = 0;
  while (i < size && data[i] < 0x80) ++i;
  if (i == size) return std::string(reinterpret_cast<const char*>(data), size);
  std::string out(reinterpret_cast<const char*>(data), i);
  out.reserve(size);
  while (i < size) {
    const unsigned char c = data[i];
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      len = 1;
    } else if ((c & 0xe0) == 0xc0) {
      len = 2, min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3, min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4, min = 0x10000;
    }
    bool ok = len != 0 && i + len <= size;
    std::uint32_t cp = len == 1 ? c : c & (0x3f >> (len - 1));
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (data[i + k] & 0xc0) == 0x80;
      cp = cp << 6 | (data[i + k] & 0x3f);
    }
    ok = ok && (len == 1 || cp >= min) && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    if (ok) {
      out.append(reinterpret_cast<const char*>(data + i), len);
      i += len;
    } else {
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  return out;
}

}  // namespace

void SeenClasses::note(int storage_class) {
  switch (storage_class) {
    case SQLITE_INTEGER:
      integer = true;
      break;
    case SQLITE_FLOAT:
      real = true;
      break;
    case SQLITE_TEXT:
      text = true;
      break;
    case SQLITE_BLOB:
      blob = true;
      break;
    default:
      null = true;
      break;
  }
}

namespace {

// A cell read through its value: each sqlite3_column_* call looks the column up again and runs
// the connection's error check after it, several times a cell; the value is looked up once.
// `type` is the value's sqlite3_value_type, which the caller has read already. Each value is
// charged to `budget` before it is kept.
void add_cell(ResultRows& rows, ReplyBudget& budget, sqlite3_value* value, int type) {
  switch (type) {
    case SQLITE_INTEGER: {
      budget.charge_value(0);
      // Past 2^53 a front end reads the number as a nearby double, and would save that back: such
      // integers are shown as their digits, which an INTEGER column takes back as the same value.
      constexpr std::int64_t kMaxSafeInteger = 9007199254740991;
      const std::int64_t number = sqlite3_value_int64(value);
      if (number >= -kMaxSafeInteger && number <= kMaxSafeInteger) return rows.add_int(number);
      return rows.add_text(std::to_string(number));
    }
    case SQLITE_FLOAT: {
      budget.charge_value(0);
      const double number = sqlite3_value_double(value);
      if (std::isinf(number)) return rows.add_text(number > 0 ? "Infinity" : "-Infinity");
      return rows.add_double(number);
    }
    case SQLITE_TEXT: {
      // The text first, then its size: the size is of the form the text call left.
      const unsigned char* text = sqlite3_value_text(value);
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      budget.charge_value(size);
      // Most text is ASCII, and ASCII is valid as it stands: no copy of its own.
      const std::string_view as_text(reinterpret_cast<const char*>(text), size);
      if (byte_words::all_ascii(as_text)) return rows.add_text(as_text);
      return rows.add_text(valid_utf8(text, size));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      budget.charge_value(size);
      return rows.add_bytes(ByteView(data, size));
    }
    default:
      budget.charge_value(0);
      return rows.add_null();
  }
}

}  // namespace

void read_row(sqlite3_stmt* stmt, std::vector<SeenClasses>& seen, ReplyBudget& budget, ResultRows& rows) {
  const int count = sqlite3_column_count(stmt);
  seen.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    sqlite3_value* value = sqlite3_column_value(stmt, i);
    const int type = sqlite3_value_type(value);
    seen[static_cast<std::size_t>(i)].note(type);
    add_cell(rows, budget, value, type);
  }
  rows.end_row();
  budget.end_row();
}

std::vector<ResultColumn> describe_columns(sqlite3* db, sqlite3_stmt* stmt,
                                           const std::vector<SeenClasses>& seen) {
  const int count = sqlite3_column_count(stmt);
  std::vector<ResultColumn> columns;
  columns.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const SeenClasses classes = static_cast<std::size_t>(i) < seen.size() ? seen[i] : SeenClasses{};
    const char* declared = sqlite3_column_decltype(stmt, i);
    ResultColumn column;
    const char* name = sqlite3_column_name(stmt, i);
    column.name = name != nullptr ? name : "";
    column.kind = column_kind(declared, classes);
    column.type = declared != nullptr && *declared != '\0' ? declared : storage_type_name(column.kind);
    column.nullable = true;
    column.editability = Editability::Readonly;
    const char* database = sqlite3_column_database_name(stmt, i);
    const char* table = sqlite3_column_table_name(stmt, i);
    const char* origin = sqlite3_column_origin_name(stmt, i);
    if (table != nullptr && origin != nullptr) {
      column.editability = Editability::Native;
      int not_null = 0;
      int primary_key = 0;
      int auto_increment = 0;
      if (sqlite3_table_column_metadata(db, database, table, origin, nullptr, nullptr, &not_null,
                                        &primary_key, &auto_increment) == SQLITE_OK) {
        column.nullable = not_null == 0;
        column.primary_key = primary_key != 0;
        column.auto_increment = auto_increment != 0;
      }
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

}  // namespace quillmere::sqlite
