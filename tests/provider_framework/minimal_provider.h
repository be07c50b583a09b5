/*
 * Provides a database provider that needs no database, for tests of code built on the
 * DatabaseProvider interface. A test fills the public fields with answers, calls the provider
 * directly or through base class code, and then reads back what was recorded. Operations outside
 * the scripted ones do nothing or return empty values, and leave no record.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "domain/database/column_info.h"
#include "domain/database/database_info.h"
#include "domain/database/database_provider.h"
#include "domain/database/database_schema.h"
#include "domain/database/provider_connection_config.h"
#include "domain/database/query_result.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/table_structure.h"
#include "domain/database/typed_param.h"

namespace quillmere::testing {

// A provider with only the operations that have no default, so that every default body is the
// base's. Reads and writes answer from scripted functions and record what they were given.
class MinimalProvider : public DatabaseProvider {
 public:
  explicit MinimalProvider(ProviderEngine engine) : DatabaseProvider(engine) {}

  // Must be set before execute_read is called, since calling an empty std::function throws
  // std::bad_function_call. The same holds for on_write and execute_write.
  std::function<QueryResult(const std::string&, const ParamList&)> on_read;
  std::function<std::uint64_t(const std::string&, const ParamList&)> on_write;
  std::vector<ColumnInfo> columns;
  std::vector<TableListEntry> tables;
  std::vector<std::string> reads;
  std::vector<std::string> writes;
  std::vector<std::string> list_calls;
  std::string last_connect;

  // Accepts any string and never reports a failure. Only the latest connection is kept, as each
  // call overwrites the previous string and settings.
  void connect_with_config(const std::string& connection_string, ProviderConnectionConfig config) override {
    last_connect = connection_string;
    config_ = std::move(config);
  }
  void disconnect() override {}
  // True even before connect and after disconnect, so this class cannot show whether a caller
  // tracks the connection state.
  bool is_connected() const override { return true; }
  void test_connection() override {}
  bool ping() override { return true; }
  // Returns a reference to the member, so a later connect changes what an earlier caller sees
  // through it.
  const ProviderConnectionConfig& config() const override { return config_; }

  QueryResult execute_read(const std::string& query, ParamList params) override {
    // Recorded before the scripted function runs, so the query is kept even if that function
    // throws. The parameters are not stored; a test that needs them has to capture them in
    // on_read.
    reads.push_back(query);
    return on_read(query, params);
  }
  std::uint64_t execute_write(const std::string& query, ParamList params) override {
    writes.push_back(query);
    return on_write(query, params);
  }
  // Does not go through on_read or add to reads, so a paginated query leaves no trace and yields a
  // default result.
  QueryResult execute_read_with_pagination(const std::string&, ParamList, std::uint64_t,
                                           std::uint64_t) override {
    return {};
  }
  std::string build_table_select(const std::optional<std::string>&, const std::string&,
                                 const std::optional<std::vector<FilterCondition>>&,
                                 const std::optional<std::vector<std::string>>&,
                                 const std::optional<std::map<std::string, std::string>>&) override {
    return {};
  }
  std::vector<std::string> truncate_table(const std::string&, const std::string&,
                                          const TruncateOptions&) override {
    return {};
  }
  std::uint64_t insert_rows(const std::optional<std::string>&, const std::string&, std::vector<Json>,
                            const std::optional<std::map<std::string, std::string>>&) override {
    return 0;
  }
  std::vector<std::string> drop_object(const std::string&, const std::string&, DropObjectType,
                                       const std::optional<std::string>&) override {
    return {};
  }

  std::vector<std::string> list_databases() override { return {}; }
  DatabaseInfo get_database_info(const std::string&) override { return {}; }
  std::vector<TableListEntry> list_tables(const std::optional<std::string>& database,
                                          bool include_system) override {
    list_calls.push_back(database.value_or("<none>") + (include_system ? "+system" : ""));
    return tables;
  }
  TableInfo get_table_info(const std::optional<std::string>&, const std::string&) override { return {}; }
  void create_database(const std::string&,
                       const std::optional<std::map<std::string, std::string>>&) override {}
  void drop_database(const std::string&) override {}
  void switch_database(const std::string&) override {}
  std::string current_database() override { return {}; }
  DatabaseSchema list_schema_objects(const std::string&) override { return {}; }
  std::vector<SchemaTable> load_schema(const std::string&) override { return {}; }
  std::vector<ColumnInfo> get_table_columns(const std::optional<std::string>& schema,
                                            const std::string& table) override {
    columns_asked = schema.value_or("<none>") + "/" + table;
    return columns;
  }
  TableStructure get_table_structure(const std::optional<std::string>&, const std::string&) override {
    return {};
  }
  std::string get_table_ddl(const std::optional<std::string>&, const std::string&) override { return {}; }
  std::string get_routine_ddl(const std::optional<std::string>&, const std::string&, const std::string&,
                              const std::optional<std::string>&) override {
    return {};
  }

  // No transaction state is kept: a second begin is accepted, and is_in_transaction stays false
  // even after a begin.
  void begin_transaction() override {}
  void commit_transaction() override {}
  void rollback_transaction() override {}
  bool is_in_transaction() override { return false; }

  std::string columns_asked;

 private:
  // Holds default settings until connect_with_config replaces them.
  ProviderConnectionConfig config_;
};

}  // namespace quillmere::testing
