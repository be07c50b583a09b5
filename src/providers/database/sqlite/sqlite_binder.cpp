/*
 * Binds one typed parameter to a prepared SQLite statement. bind_typed_param visits the variant
 * with a Binder, whose overload for the held alternative either calls SQLite directly or goes
 * through bind_text, often with a text made for the occasion. SQLite's result code is passed back
 * unchanged, so checking it is the caller's part.
 */
#include <nlohmann/json.hpp>
#include <string>

#include "providers/database/sqlite/sqlite_binder_internal.h"
#include "providers/database/sqlite/sqlite_param_text.h"
#include "support/crypto/uuid.h"

namespace quillmere::sqlite {
namespace {

// SQLITE_TRANSIENT makes SQLite copy the text before the call returns. The date, time, interval,
// UUID and JSON overloads pass temporaries that die right afterwards, so a static binding would
// leave the statement reading freed memory.
int bind_text(sqlite3_stmt* stmt, int index, const std::string& text) {
  return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

struct Binder {
  sqlite3_stmt* stmt;
  int index;

  int operator()(std::monostate) const { return sqlite3_bind_null(stmt, index); }
  int operator()(bool v) const { return sqlite3_bind_int64(stmt, index, v ? 1 : 0); }
  int operator()(std::int32_t v) const { return sqlite3_bind_int64(stmt, index, v); }
  int operator()(std::int64_t v) const { return sqlite3_bind_int64(stmt, index, v); }
  int operator()(float v) const { return sqlite3_bind_double(stmt, index, v); }
  int operator()(double v) const { return sqlite3_bind_double(stmt, index, v); }
  int operator()(const std::string& v) const { return bind_text(stmt, index, v); }
  int operator()(const ParamBytes& v) const {
    // A zero-length blob still binds as a BLOB, not as NULL.
    if (v.bytes.empty()) return sqlite3_bind_zeroblob(stmt, index, 0);
    return sqlite3_bind_blob64(stmt, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
  }
  // Bound as text because a double could not keep the digits as written: "0.10" stays "0.10".
  int operator()(const ParamDecimal& v) const { return bind_text(stmt, index, v.text); }
  int operator()(const ParamDate& v) const { return bind_text(stmt, index, sqlite_date_text(v)); }
  int operator()(const ParamTime& v) const { return bind_text(stmt, index, sqlite_time_text(v)); }
  int operator()(const ParamDatetime& v) const { return bind_text(stmt, index, sqlite_datetime_text(v)); }
  int operator()(const ParamInterval& v) const { return bind_text(stmt, index, sqlite_interval_text(v)); }
  int operator()(const ParamUuid& v) const { return bind_text(stmt, index, uuid_text(v.bytes)); }
  int operator()(const ParamInet& v) const { return bind_text(stmt, index, v.text); }
  int operator()(const ParamArray& v) const {
    // typed_param_json is given a whole parameter, so the array is wrapped in one again, which
    // copies it.
    return bind_text(stmt, index, typed_param_json(TypedParam{v}).dump());
  }
  int operator()(const ParamJson& v) const { return bind_text(stmt, index, v.value.dump()); }
  int operator()(const ParamEjson& v) const { return bind_text(stmt, index, v.value.dump()); }
};

}  // namespace

int bind_typed_param(sqlite3_stmt* stmt, int index, const TypedParam& param) {
  return std::visit(Binder{stmt, index}, param.value);
}

}  // namespace quillmere::sqlite
