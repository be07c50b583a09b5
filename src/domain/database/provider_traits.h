#pragma once

#include <cstdint>
#include <string_view>

#include "support/sql/sql_style.h"

namespace quillmere {

// The eight provider implementations.
enum class ProviderEngine : std::uint8_t {
  Postgres = 0,
  MySql = 1,
  Sqlite = 2,
  SqlServer = 3,
  Oracle = 4,
  Redis = 5,
  MongoDb = 6,
  ClickHouse = 7,
};

inline constexpr std::uint8_t kProviderEngineCount = 8;

// How the base answers whether a statement returns a row set.
enum class RowSetRule : std::uint8_t {
  Never,     // always false
  TextTest,  // the text starts with SELECT or "WITH "
};

// What each engine answers without a body of its own. One table for all engines, so an engine's
// provider only writes its own bodies.
// Rows name only the flags that are set.
struct ProviderTraits {
  ProviderEngine engine;
  std::string_view display_name;
  SqlDialect dialect;
  // The style the shared builders are called with.
  SqlStyle style;
  RowSetRule returns_row_set;
  // Every statement counts as already limited (key-value stores have no row sets to wrap).
  bool has_row_limit_always = false;
  // The shared column-description statement and parser apply; otherwise there is no statement
  // and the parser answers an empty list (unless the engine has its own).
  bool shared_column_describe = false;
  bool supports_schemas = false;
  bool supports_transactions = false;
  bool supports_transactional_ddl = false;
  bool ddl_commits_implicitly = false;
  bool is_sql = false;
  bool supports_open_table_streaming = false;
  bool open_table_stream_flag = false;
  bool pinned_import_flag = false;
  bool is_key_value_store = false;
  bool postgres_family_flag = false;
};

const ProviderTraits& provider_traits(ProviderEngine engine);

}  // namespace quillmere
