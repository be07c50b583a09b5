/*
 * Serves the database-level part of MongoDbProvider: listing, statistics, creation, renaming,
 * dropping and the schema tree. Work reaches the server either through a client lent by the pool
 * and a driver function, or as a command document handed to run_plain_command. A driver failure
 * arrives as a false, null or negative result with a filled bson_error_t, which mongo_error turns
 * into the thrown AppError. The two statistics calls are milder: of the driver's failures they
 * throw only a lost connection, and otherwise return a result without figures. The selected
 * database is kept in database_name_ and database_open_, which switch_database sets.
 */
#include <spdlog/spdlog.h>

#include <charconv>

#include "domain/database/column_info.h"
#include "domain/database/database_info.h"
#include "domain/database/database_schema.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "providers/database/mongodb/provider/mongo_bson_internal.h"
#include "providers/database/mongodb/provider/mongo_error_internal.h"
#include "providers/database/mongodb/provider/mongo_link_internal.h"
#include "providers/database/mongodb/provider/mongo_name_internal.h"
#include "providers/database/mongodb/provider/mongo_operation_scope_internal.h"
#include "providers/database/mongodb/provider/mongodb_provider.h"
#include "support/error/schema_errors.h"
#include "support/time/utc_datetime.h"

namespace quillmere {
namespace {

// Bytes (1024 * 1024) given to a capped collection when the "size" option is absent or unreadable;
// the server refuses a capped create without a size.
constexpr std::int64_t kDefaultCappedSize = 1048576;

// Copies the driver's null-terminated array of C strings. A null array gives an empty vector, and
// the array itself is not freed here: the callers hold it in a MongoNamesPtr.
std::vector<std::string> names_of(char** names) {
  std::vector<std::string> out;
  for (char** name = names; name && *name; ++name) out.emplace_back(*name);
  return out;
}

// The collection names of `database`; false with the driver's error.
bool collection_names(MongoClientPool& pool, const std::string& database, std::vector<std::string>& names,
                      bson_error_t& error) {
  MongoLease lease = pool.lend();
  MongoDatabasePtr handle(
      mongoc_client_get_database(lease.client(), checked_mongo_name(database, "database").c_str()));
  MongoNamesPtr list(mongoc_database_get_collection_names_with_opts(handle.get(), nullptr, &error));
  // Null means failure, while a database without collections gives a list with no names, so an
  // empty `names` with a true result is a valid answer.
  if (!list) return false;
  names = names_of(list.get());
  return true;
}

// A signed decimal 64-bit integer with an optional sign and digits only.
std::optional<std::int64_t> read_int64(std::string_view text) {
  // std::from_chars accepts a leading minus but no plus, so the plus is taken off first: "+42" is
  // read as 42.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both checks are needed: "12MB" parses as 12 without an error but stops before the end, and
  // 9223372036854775808 is consumed whole but reported as out of range. Either one gives no value.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A missing map and a missing key look the same to the caller, which then applies its own default.
std::optional<std::string> option(const std::optional<std::map<std::string, std::string>>& options,
                                  const std::string& key) {
  if (!options) return std::nullopt;
  const auto found = options->find(key);
  return found == options->end() ? std::nullopt : std::optional<std::string>(found->second);
}

// Builds {name: argument}, or {name: 1} when there is no argument. dbStats takes the number
// because it works on the database the command is sent to; collStats needs the collection's name.
BsonDocument stats_command(const char* name, const std::string& argument) {
  BsonDocument command;
  if (argument.empty()) {
    bson_append_int32(bson_of(command), name, -1, 1);
  } else {
    bson_append_utf8(bson_of(command), name, -1, argument.data(), static_cast<int>(argument.size()));
  }
  return command;
}

}  // namespace

std::vector<std::string> MongoDbProvider::list_databases() {
  const auto pool = require_pool();
  const MongoOperationScope scope = core_scope();
  MongoLease lease = pool->lend();
  bson_error_t error{};
  MongoNamesPtr names(mongoc_client_get_database_names_with_opts(lease.client(), nullptr, &error));
  if (!names) throw mongo_error(AppErrorKind::QUERY_001, kListDatabasesFailed, error);
  return names_of(names.get());
}

// Figures are best effort: when dbStats fails for a reason other than a lost connection, such as
// missing rights, the entry still comes back with size "0" and a table count of 0. Callers cannot
// tell that from an empty database.
DatabaseInfo MongoDbProvider::get_database_info(const std::string& database) {
  const auto pool = require_pool();
  const MongoOperationScope scope = core_scope();
  BsonDocument reply;
  bson_error_t error{};
  const bool ok = run_plain_command(*pool, database, stats_command("dbStats", ""), reply, error);
  // A lost connection must not pass for an empty database, so it is the one driver failure thrown
  // here.
  if (!ok) {
    if (auto lost = mongo_connection_lost_error(error)) throw *lost;
  }
  DatabaseInfo info;
  info.name = database;
  // A server reports its figures as 32-bit, 64-bit or double numbers, depending on its version.
  const auto size = ok ? bson_number_field(bson_of(reply), "dataSize") : std::nullopt;
  info.size = std::to_string(size.value_or(0));
  info.table_count = ok ? bson_number_field(bson_of(reply), "collections").value_or(0) : 0;
  return info;
}

// Opens a scope carrying `query_id` and keeps it alive until list_tables has returned, so the
// listing runs inside it.
std::vector<TableListEntry> MongoDbProvider::list_tables_tracked(const QueryId& query_id,
                                                                 const std::optional<std::string>& database,
                                                                 bool include_system) {
  const MongoOperationScope scope = core_scope(query_id);
  return list_tables(database, include_system);
}

// Uses the given database, or the one from require_database when none is given. Each collection
// becomes an entry of type "TABLE", in the order the driver returned them.
std::vector<TableListEntry> MongoDbProvider::list_tables(const std::optional<std::string>& database, bool) {
  const auto pool = require_pool();
  const MongoOperationScope scope = core_scope();
  const std::string name = database ? *database : require_database();
  std::vector<std::string> names;
  bson_error_t error{};
  if (!collection_names(*pool, name, names, error)) {
    throw mongo_error(AppErrorKind::QUERY_001, "Failed to list collections: ", error);
  }
  std::vector<TableListEntry> entries;
  entries.reserve(names.size());
  // The names are moved out, so `names` holds nothing usable after this loop.
  for (std::string& collection : names)
    entries.push_back(TableListEntry{std::move(collection), "TABLE", {}, {}, false});
  return entries;
}

// The first argument is not used; the collection is looked up in the current database. When
// collStats fails without losing the connection, row_count and size stay unset, unlike
// get_database_info, which reports zeros.
TableInfo MongoDbProvider::get_table_info(const std::optional<std::string>&, const std::string& table) {
  const std::string& database = require_database();
  const MongoOperationScope scope = core_scope();
  BsonDocument reply;
  bson_error_t error{};
  const bool ok =
      run_plain_command(*require_pool(), database, stats_command("collStats", table), reply, error);
  if (!ok) {
    if (auto lost = mongo_connection_lost_error(error)) throw *lost;
  }
  TableInfo info;
  info.name = table;
  info.type = "COLLECTION";
  if (ok) {
    info.row_count = bson_number_field(bson_of(reply), "count");
    info.size = bson_number_field(bson_of(reply), "size");
  }
  return info;
}

// Asks for the count kept in the collection's metadata instead of scanning its documents, so it is
// fast but may differ from an exact count.
std::optional<std::int64_t> MongoDbProvider::estimate_table_row_count(const std::optional<std::string>&,
                                                                      const std::string& table) {
  const std::string& database = require_database();
  const MongoOperationScope scope = core_scope();
  MongoLease lease = require_pool()->lend();
  MongoCollectionPtr collection(
      mongoc_client_get_collection(lease.client(), checked_mongo_name(database, "database").c_str(),
                                   checked_mongo_name(table, "collection").c_str()));
  bson_error_t error{};
  const std::int64_t count =
      mongoc_collection_estimated_document_count(collection.get(), nullptr, nullptr, nullptr, &error);
  // The driver signals failure with -1; zero is a real answer for an empty collection.
  if (count < 0) throw mongo_error(AppErrorKind::QUERY_001, kGetEstimatedCountFailed, error);
  return count;
}

// MongoDB has no command that creates an empty database: it comes into being with its first
// collection. That collection is "init" unless the "initial_collection" option names another. Both
// names are checked before anything is sent.
void MongoDbProvider::create_database(const std::string& name,
                                      const std::optional<std::map<std::string, std::string>>& options) {
  const auto pool = require_pool();
  checked_mongo_name(name, "database");
  const std::string first = option(options, "initial_collection").value_or("init");
  checked_mongo_name(first, "collection");
  bson_error_t error{};
  // Only the exact text "true" asks for a capped collection; other values take the plain path
  // below.
  if (option(options, "capped") == "true") {
    BsonDocument command;
    bson_append_utf8(bson_of(command), "create", -1, first.data(), static_cast<int>(first.size()));
    bson_append_bool(bson_of(command), "capped", -1, true);
    const auto size = option(options, "size");
    // An unreadable size falls back instead of failing: "10MB" is sent as 1048576, while "5000" is
    // sent as 5000. An unreadable "max" is left out, so no document limit is set.
    bson_append_int64(bson_of(command), "size", -1,
                      (size ? read_int64(*size) : std::nullopt).value_or(kDefaultCappedSize));
    const auto max_text = option(options, "max");
    if (const auto max = max_text ? read_int64(*max_text) : std::nullopt)
      bson_append_int64(bson_of(command), "max", -1, *max);
    BsonDocument reply;
    if (!run_plain_command(*pool, name, command, reply, error)) {
      throw mongo_error(AppErrorKind::SCHEMA_005, "Failed to create capped collection: ", error, false);
    }
    return;
  }
  MongoLease lease = pool->lend();
  MongoDatabasePtr database(mongoc_client_get_database(lease.client(), name.c_str()));
  MongoCollectionPtr created(
      mongoc_database_create_collection(database.get(), first.c_str(), nullptr, &error));
  if (!created) throw mongo_error(AppErrorKind::SCHEMA_005, "Failed to create collection: ", error, false);
}

// Passes false for connection_rule, so a failure that is not a refused read keeps the drop's own
// message even when the connection broke; the other calls here that change the server do the same.
void MongoDbProvider::drop_database(const std::string& name) {
  checked_mongo_name(name, "database");
  MongoLease lease = require_pool()->lend();
  MongoDatabasePtr database(mongoc_client_get_database(lease.client(), name.c_str()));
  bson_error_t error{};
  if (!mongoc_database_drop_with_opts(database.get(), nullptr, &error)) {
    throw mongo_error(AppErrorKind::QUERY_001, kDropDatabaseFailed, error, false);
  }
}

// Moves each collection into the new database and then drops the old one, since MongoDB has no
// command to rename a database. The checks come first because the moves are made one by one and
// are not undone.
void MongoDbProvider::rename_database(const std::string& old_name, const std::string& new_name) {
  spdlog::debug("rename_database provider=mongodb");
  const auto pool = require_pool();
  checked_mongo_name(old_name, "database");
  checked_mongo_name(new_name, "database");
  // Moving a database onto itself and then dropping the old one would lose it.
  if (old_name == new_name) {
    throw AppError(AppErrorKind::VALID_001,
                   "The new database name is the same as the old one; choose another name");
  }
  std::vector<std::string> names;
  bson_error_t error{};
  if (!collection_names(*pool, old_name, names, error)) {
    throw mongo_error(AppErrorKind::QUERY_001, "Failed to list collections in '" + old_name + "': ", error,
                      false);
  }
  // renameCollection cannot move system collections (stored functions, view definitions), and the
  // drop of the old database at the end would lose them.
  std::string system;
  // Collects all the offending names before throwing, so the user sees the complete list at once,
  // for example "system.js, system.views".
  for (const std::string& name : names) {
    if (name.starts_with("system.")) system += (system.empty() ? "" : ", ") + name;
  }
  if (!system.empty()) {
    throw AppError(AppErrorKind::VALID_001,
                   "Database '" + old_name + "' holds system collections (" + system +
                       ") that cannot be moved and would be lost; move or remove them first");
  }
  // With three collections, a failure on the second leaves the first in the new database and the
  // other two in the old. The throw skips the drop below, so the unmoved ones are kept.
  for (const std::string& name : names) {
    const std::string from = old_name + "." + name;
    const std::string to = new_name + "." + name;
    BsonDocument command;
    // renameCollection takes full namespaces and runs against "admin": moving users from shop to
    // store sends "shop.users" and "store.users".
    bson_append_utf8(bson_of(command), "renameCollection", -1, from.data(), static_cast<int>(from.size()));
    bson_append_utf8(bson_of(command), "to", -1, to.data(), static_cast<int>(to.size()));
    // Makes the server refuse the move when the new database already has a collection of that
    // name, rather than replace it.
    bson_append_bool(bson_of(command), "dropTarget", -1, false);
    BsonDocument reply;
    if (!run_plain_command(*pool, "admin", command, reply, error)) {
      throw mongo_error(
          AppErrorKind::QUERY_001,
          "Failed to move collection '" + name + "' from '" + old_name + "' to '" + new_name + "': ", error,
          false);
    }
  }
  // Reached only once every listed collection has been moved; dropping any earlier would delete
  // data still waiting to move.
  MongoLease lease = pool->lend();
  MongoDatabasePtr database(mongoc_client_get_database(lease.client(), old_name.c_str()));
  if (!mongoc_database_drop_with_opts(database.get(), nullptr, &error)) {
    throw mongo_error(AppErrorKind::QUERY_001, "Failed to drop old database '" + old_name + "': ", error,
                      false);
  }
}

// Does not check that the database exists. require_pool comes first so that, if it throws, the
// previous selection stays as it was.
void MongoDbProvider::switch_database(const std::string& database) {
  require_pool();
  database_name_ = database;
  database_open_ = true;
}

// Returns an empty string when no name is set, and does not consult database_open_, whereas
// explain needs both.
std::string MongoDbProvider::current_database() { return database_name_.value_or(""); }

std::string MongoDbProvider::get_table_ddl(const std::optional<std::string>&, const std::string&) {
  throw AppError(AppErrorKind::RES_003, "MongoDB: collection DDL generation not supported");
}

std::string MongoDbProvider::get_routine_ddl(const std::optional<std::string>&, const std::string&,
                                             const std::string&, const std::optional<std::string>&) {
  throw AppError(AppErrorKind::RES_003, "MongoDB: routine DDL generation not supported");
}

// Fills in only the table names; no columns are read for them.
std::vector<SchemaTable> MongoDbProvider::load_schema(const std::string& database) {
  std::vector<SchemaTable> tables;
  for (TableListEntry& entry : list_tables(database, false)) {
    SchemaTable table;
    table.name = std::move(entry.name);
    tables.push_back(std::move(table));
  }
  return tables;
}

// The time stamp is taken after the tables are loaded, so it marks the end of the listing.
DatabaseSchema MongoDbProvider::list_schema_objects(const std::string& database) {
  DatabaseSchema schema;
  schema.database_name = database;
  schema.tables = load_schema(database);
  schema.last_updated = utc_datetime_to_rfc3339(utc_now());
  return schema;
}

// Collections have no fixed columns to report, so the answer is an empty list and not an error.
std::vector<ColumnInfo> MongoDbProvider::get_table_columns(const std::optional<std::string>&,
                                                           const std::string&) {
  return {};
}

// Answers "unsupported" rather than an empty list, which could be read as a table without a
// primary key.
MetadataAnswer<std::string> MongoDbProvider::get_primary_key_columns(const std::string&, const std::string&) {
  return MetadataAnswer<std::string>::unsupported();
}

}  // namespace quillmere
