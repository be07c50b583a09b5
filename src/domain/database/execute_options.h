#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/query_id.h"
#include "domain/database/query_param_input.h"
#include "support/json/value_reader.h"

namespace quillmere {

// Where the row limit of a read comes from.
struct AutoLimitPolicy {
  enum class Mode : std::uint8_t { FromPreference = 0, Explicit = 1, Disabled = 2 };
  Mode mode = Mode::FromPreference;
  std::uint64_t value = 0;  // Explicit only; 0 means no limit

  bool operator==(const AutoLimitPolicy&) const = default;
};

// The table a statement was generated for (the open table view or a row edit).
struct QueryTableContext {
  std::string database;
  std::string table;

  bool operator==(const QueryTableContext&) const = default;
};

// What a caller hands over with a statement. Internal callers build it in code and start from
// these defaults; the front end's JSON form is read by JsonReader<ExecuteOptions>.
struct ExecuteOptions {
  bool save_to_history = false;
  bool user_authored = false;  // true for statements the user typed
  std::optional<std::string> tab_id;
  std::vector<QueryParamInput> params;
  std::optional<QueryId> query_id;
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> limit;
  AutoLimitPolicy auto_limit;
  std::optional<std::uint64_t> offset;
  std::optional<QueryTableContext> table_context;
  std::optional<std::string> database;
  // Never read from JSON: hands the query id to the provider's tracked operations, so that a
  // cancel of that id stops the statement on the server.
  bool tracked = false;

  bool operator==(const ExecuteOptions&) const = default;
};

template <>
struct JsonReader<AutoLimitPolicy> {
  static AutoLimitPolicy read(const Json& node);
};
template <>
struct JsonReader<QueryTableContext> {
  static QueryTableContext read(const Json& node);
};
template <>
struct JsonReader<QueryParamInput> {
  static QueryParamInput read(const Json& node);
};
template <>
struct JsonReader<ExecuteOptions> {
  static ExecuteOptions read(const Json& node);
};

}  // namespace quillmere
