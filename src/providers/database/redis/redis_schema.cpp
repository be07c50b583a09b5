// Databases and keys as the browser sees them: logical databases "db0".."dbN-1", keys as tables,
// a key's structure as its metadata. Commands that only inform fall back to fixed defaults.

#include <limits>

#include "domain/database/database_info.h"
#include "domain/database/database_schema.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/table_structure.h"
#include "providers/database/redis/redis_binary_name.h"
#include "providers/database/redis/redis_errors.h"
#include "providers/database/redis/redis_provider.h"
#include "providers/database/redis/redis_value_text.h"
#include "providers/database/redis/resp/redis_connection.h"
#include "support/error/query_errors.h"
#include "support/text/decimal_integer.h"
#include "support/text/utf8_code_point.h"
#include "support/time/utc_datetime.h"

namespace quillmere {
namespace {

// The number of databases a Redis server has unless configured otherwise.
constexpr std::uint64_t kDefaultDatabases = 16;

// The reply, or none when the command failed; a lost connection still ends the operation.
std::optional<RespValue> try_command(RedisConnection& connection, const RespCommand& command) {
  try {
    return connection.command(command);
  } catch (const RedisClientError& error) {
    if (error.connection_lost()) throw map_redis_error(error);
    // A server that denies a command such as CONFIG or MEMORY ends up here, and the caller puts
    // its own default in place of the answer.
    return std::nullopt;
  }
}

std::optional<std::int64_t> try_integer(RedisConnection& connection, const RespCommand& command) {
  auto reply = try_command(connection, command);
  // A nil answer counts as none too, as OBJECT gives for a missing key.
  if (!reply || reply->type != RespType::Integer) return std::nullopt;
  return reply->integer;
}

std::optional<std::string> try_text(RedisConnection& connection, const RespCommand& command) {
  auto reply = try_command(connection, command);
  if (!reply || !reply->is_text()) return std::nullopt;
  return redis_value_to_text(*reply);
}

// "db" prefix (when allowed), "+", a decimal from 0 to 255.
std::uint8_t read_small_database(const std::string& text, bool allow_prefix) {
  std::string_view rest(text);
  if (allow_prefix && rest.size() >= 2 && rest.starts_with("db")) rest.remove_prefix(2);
  const auto number = parse_unsigned_decimal(rest);
  if (!number || *number > 255)
    throw AppError(AppErrorKind::SCHEMA_003, "Redis database must be a number (0-15)");
  return static_cast<std::uint8_t>(*number);
}

std::optional<std::int32_t> read_int32(std::string_view text) {
  const auto value = parse_decimal_i64(text);
  // Checked before narrowing: 4294967297 cast to 32 bits would turn into 1 and pass for a valid
  // number.
  if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

// Reads the reply of XINFO GROUPS, where each group is a flat run of names and values. Collecting
// them in a map first makes the order of the fields irrelevant and lets unknown ones pass. An
// entry that is no list or map, or has no name, is skipped.
std::vector<StreamConsumerGroup> read_groups(const RespValue& reply) {
  std::vector<StreamConsumerGroup> groups;
  if (!reply.is_list()) return groups;
  for (const RespValue& element : reply.elements) {
    if (!element.is_list() && element.type != RespType::Map) continue;
    std::map<std::string, std::string> table;
    for (std::size_t i = 0; i + 1 < element.elements.size(); i += 2) {
      table[redis_value_to_text(element.elements[i])] = redis_value_to_text(element.elements[i + 1]);
    }
    const auto name = table.find("name");
    if (name == table.end()) continue;
    StreamConsumerGroup group;
    group.name = name->second;
    // operator[] gives empty text for a field the server did not send, and a count that does not
    // parse becomes 0.
    group.consumers = parse_decimal_i64(table["consumers"]).value_or(0);
    group.pending = parse_decimal_i64(table["pending"]).value_or(0);
    group.last_delivered_id = table["last-delivered-id"];
    // Left empty when absent or not a number, because 0 would claim that the group has caught up.
    if (auto lag = table.find("lag"); lag != table.end()) group.lag = parse_decimal_i64(lag->second);
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace

std::vector<std::string> RedisProvider::list_databases() {
  Lease held = lease();
  std::uint64_t count = kDefaultDatabases;
  // CONFIG GET answers with the setting's name followed by its value, so element 1 is the number
  // in both the list and the map form. If the command is denied or the value does not parse, 16
  // stands.
  if (auto reply = try_command(held.connection(), {"CONFIG", "GET", "databases"})) {
    if (reply->is_list() && reply->elements.size() >= 2) {
      count = parse_unsigned_decimal(redis_value_to_text(reply->elements[1])).value_or(kDefaultDatabases);
    } else if (reply->type == RespType::Map && reply->elements.size() >= 2) {
      count = parse_unsigned_decimal(redis_value_to_text(reply->elements[1])).value_or(kDefaultDatabases);
    }
  }
  std::vector<std::string> names;
  // A count of 16 gives db0 to db15. The cap keeps a huge configured number from building an
  // endless list.
  for (std::uint64_t i = 0; i < count && i < 100000; ++i) names.push_back("db" + std::to_string(i));
  return names;
}

DatabaseInfo RedisProvider::get_database_info(const std::string& database) {
  Lease held = lease_in(database);
  DatabaseInfo info;
  info.name = database;
  // DBSIZE counts the keys of the selected database, which is why the lease is taken in the named
  // one.
  info.table_count = try_integer(held.connection(), {"DBSIZE"}).value_or(0);
  // Stays "0" when INFO is denied or lacks the memory line.
  info.size = "0";
  const std::string memory = try_text(held.connection(), {"INFO", "memory"}).value_or("");
  std::string_view rest(memory);
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The line "used_memory_human:1.05M" gives "1.05M". INFO reports on the server as a whole, so
    // the figure is not specific to this database.
    if (line.starts_with("used_memory_human:")) {
      info.size = std::string(line.substr(line.find(':') + 1));
      break;
    }
  }
  return info;
}

void RedisProvider::switch_database(const std::string& database) {
  // Read before the lease is taken, so a bad name fails without occupying the connection.
  const std::uint8_t number = read_small_database(database, true);
  Lease held = lease();
  // Cleared first, so a failed SELECT leaves the connection's database unknown and not wrongly
  // recorded.
  held.selected().reset();
  try {
    held.connection().command({"SELECT", std::to_string(number)});
  } catch (const RedisClientError& error) {
    throw AppError(AppErrorKind::SCHEMA_004,
                   "Failed to switch to database " + std::to_string(number) + ": " + error.what());
  }
  // Both records change only after the server has agreed: selected() says where this connection
  // sits, current_database_ which database the provider works in from now on.
  held.selected() = number;
  current_database_ = number;
}

std::string RedisProvider::current_database() {
  // Read once, so the test and the returned text use the same value. A negative number means no
  // database is current and gives empty text.
  const int current = current_database_;
  return current < 0 ? std::string() : std::to_string(current);
}

// Redis has no command to remove a logical database, so dropping one means emptying it with
// FLUSHDB. The read-only check comes before anything is sent.
void RedisProvider::drop_database(const std::string& name) {
  refuse_on_read_only({"FLUSHDB"});
  Lease held = lease();
  // Takes the bare number only: "3" is accepted, "db3" is refused.
  const std::uint8_t number = read_small_database(name, false);
  const std::string text = std::to_string(number);
  held.selected().reset();
  try {
    // FLUSHDB empties whichever database the connection is on, so it must not be reached unless
    // this SELECT succeeded. A failure throws before the flush.
    held.connection().command({"SELECT", text});
  } catch (const RedisClientError& error) {
    throw AppError(AppErrorKind::SCHEMA_004,
                   "Failed to select Redis database " + text + " before drop: " + error.what());
  }
  // Recorded before the flush, since the connection has moved whether or not the flush succeeds.
  // The provider's current database stays as it was.
  held.selected() = number;
  try {
    held.connection().command({"FLUSHDB"});
  } catch (const RedisClientError& error) {
    throw AppError(AppErrorKind::SCHEMA_004, "Failed to clear Redis database " + text + ": " + error.what());
  }
}

// A logical database exists from the start, so creating one means checking the number, selecting
// it and, if asked, writing a marker key. Both "db3" and "3" name database 3.
void RedisProvider::create_database(const std::string& name,
                                    const std::optional<std::map<std::string, std::string>>& options) {
  Lease held = lease();
  std::string_view digits(name);
  if (digits.size() >= 2 && digits.starts_with("db")) digits.remove_prefix(2);
  const auto number = read_int32(digits);
  if (!number) throw invalid_redis_database_name_error(AppErrorKind::SCHEMA_003, name);
  // The number must lie below this limit. The option max_databases replaces it, and a value that
  // does not parse falls back to 16.
  std::int32_t limit = 16;
  if (options) {
    if (auto it = options->find("max_databases"); it != options->end())
      limit = read_int32(it->second).value_or(16);
  }
  if (*number < 0 || *number >= limit) {
    // Widened to 64 bits before subtracting, as a limit at the lowest 32-bit value would overflow.
    throw AppError(AppErrorKind::SCHEMA_003, "Database number must be between 0 and " +
                                                 std::to_string(static_cast<std::int64_t>(limit) - 1));
  }
  const std::string text = std::to_string(*number);
  held.selected().reset();
  try {
    held.connection().command({"SELECT", text});
  } catch (const RedisClientError& error) {
    throw AppError(AppErrorKind::QUERY_001, "SELECT " + text + " failed: " + error.what());
  }
  held.selected() = static_cast<std::uint64_t>(*number);
  if (!options) return;
  const auto key = options->find("init_key");
  // Without init_key nothing is written, so the read-only refusal below applies only when a marker
  // was requested. By then the SELECT has already taken effect.
  if (key == options->end()) return;
  const auto value = options->find("init_value");
  refuse_on_read_only({"SET"});
  try {
    held.connection().command({"SET", key->second, value != options->end() ? value->second : "initialized"});
  } catch (const RedisClientError& error) {
    throw AppError(AppErrorKind::QUERY_001, std::string("SET marker failed: ") + error.what());
  }
}

std::vector<TableListEntry> RedisProvider::list_tables(const std::optional<std::string>& database, bool) {
  // Without a database name the listing covers the provider's current one.
  Lease held = database ? lease_in(*database) : lease_in_current();
  std::vector<TableListEntry> tables;
  std::uint64_t cursor = 0;
  try {
    // Cursor 0 both starts and ends a SCAN, hence the test after the body. A step may return no
    // keys while the cursor is not yet 0, so only the cursor decides when to stop.
    do {
      auto [next, elements] = reply_scan(
          held.connection().command({"SCAN", std::to_string(cursor), "MATCH", "*", "COUNT", "100"}));
      for (RespValue& element : elements) {
        // Thrown inside the try, so the handler below reports it in the same way as a server
        // error.
        if (!element.is_text())
          throw RedisClientError(RedisFailure::Reply, "expected key names in the SCAN reply");
        // The name is converted for display; get_table_info and get_table_structure turn it back
        // with redis_name_bytes before they send it.
        tables.push_back(
            TableListEntry{redis_name_text(element.text), "TABLE", std::nullopt, std::nullopt, false});
      }
      cursor = next;
    } while (cursor != 0);
  } catch (const RedisClientError& error) {
    // A lost connection gets its own mapping; other failures are reported as a failed key scan.
    if (error.connection_lost()) throw map_redis_error(error);
    throw redis_error(AppErrorKind::QUERY_001, kScanKeysFailed, error);
  }
  return tables;
}

// Looks the key up in the current database; the schema argument is ignored. Each figure has a
// fallback, so a denied command costs one detail and not the whole answer.
TableInfo RedisProvider::get_table_info(const std::optional<std::string>&, const std::string& shown_table) {
  const std::string table = redis_name_bytes(shown_table);
  Lease held = lease_in_current();
  RedisConnection& connection = held.connection();
  const std::string type = try_text(connection, {"TYPE", table}).value_or("none");
  const std::int64_t ttl = try_integer(connection, {"TTL", table}).value_or(-1);
  const std::int64_t memory = try_integer(connection, {"MEMORY", "USAGE", table}).value_or(0);
  TableInfo info;
  info.name = shown_table;
  std::string upper = type;
  // Cast to unsigned char first, because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  info.type = upper;
  info.row_count = 1;
  info.size = memory;
  // TTL answers -1 for a key without expiry and -2 for a missing key; 30 gives "TTL: 30 seconds".
  // A TTL command that fails was set to -1 above and so reads as no expiration.
  info.comment = ttl == -1  ? "Type: " + type + ", No expiration"
                 : ttl < -1 ? "Type: " + type + ", Key does not exist"
                            : "Type: " + type + ", TTL: " + std::to_string(ttl) + " seconds";
  info.is_system = false;
  return info;
}

TableStructure RedisProvider::get_table_structure(const std::optional<std::string>& schema,
                                                  const std::string& shown_key) {
  const std::string key = redis_name_bytes(shown_key);
  Lease held = schema ? lease_in(*schema) : lease_in_current();
  RedisConnection& connection = held.connection();
  KeyValueStructure structure;
  RedisKeyInfo& info = structure.key_info;
  info.key_type = try_text(connection, {"TYPE", key}).value_or("none");
  // The fallback is -2, the server's own answer for a missing key, because the existence test
  // below needs it.
  info.ttl = try_integer(connection, {"TTL", key}).value_or(-2);
  info.encoding = try_text(connection, {"OBJECT", "ENCODING", key}).value_or("unknown");
  // Idle time and reference count have no fallback and stay empty when the server gives none; it
  // refuses IDLETIME under an LFU eviction policy, for example.
  info.idle_time = try_integer(connection, {"OBJECT", "IDLETIME", key});
  info.ref_count = try_integer(connection, {"OBJECT", "REFCOUNT", key});
  const std::string& type = info.key_type;
  // Each type has its own length command, and sending the wrong one gets a type error. For a type
  // not listed here the pointer is null and the length is not asked for.
  const char* length_command = type == "set"      ? "SCARD"
                               : type == "list"   ? "LLEN"
                               : type == "zset"   ? "ZCARD"
                               : type == "hash"   ? "HLEN"
                               : type == "string" ? "STRLEN"
                               : type == "stream" ? "XLEN"
                                                  : nullptr;
  if (length_command) info.length = try_integer(connection, {length_command, key}).value_or(0);
  // Both signs are required: if only TYPE was denied, a TTL of -1 or more still shows that the key
  // exists, and the details go on.
  if (type == "none" && info.ttl == -2)
    throw AppError(AppErrorKind::QUERY_001, "Key '" + shown_key + "' does not exist");
  structure.memory.memory_usage = try_integer(connection, {"MEMORY", "USAGE", key}).value_or(0);
  // SAMPLES 0 makes the server measure every nested element, where the plain call above estimates
  // from a few.
  structure.memory.serialized_size = try_integer(connection, {"MEMORY", "USAGE", key, "SAMPLES", "0"});
  structure.memory.encoding = info.encoding;
  if (type == "stream") {
    if (auto reply = try_command(connection, {"XINFO", "GROUPS", key})) {
      auto groups = read_groups(*reply);
      // Left unset when the stream has no groups.
      if (!groups.empty()) structure.consumer_groups = std::move(groups);
    }
  }
  if (type == "string") {
    std::string preview;
    // GETRANGE includes both ends, so 0 to 999999 reads at most 1000000 bytes. That matches the
    // test below, which marks the preview as cut when the length is greater.
    if (auto reply = try_command(connection, {"GETRANGE", key, "0", "999999"})) {
      // A value that is not valid UTF-8 leaves the preview empty, while its length is still
      // reported.
      if (reply->is_text() && is_valid_utf8(reply->text)) preview = std::move(reply->text);
    }
    structure.string_value = StringValuePreview{std::move(preview), info.length, info.length > 1000000};
  }
  return TableStructure{std::move(structure)};
}

// Sends nothing to the server: the answer holds just the name and the time, as keys are listed by
// list_tables.
DatabaseSchema RedisProvider::list_schema_objects(const std::string& database) {
  DatabaseSchema schema;
  schema.database_name = database;
  schema.last_updated = utc_datetime_to_rfc3339(utc_now());
  return schema;
}

std::vector<SchemaTable> RedisProvider::load_schema(const std::string&) { return {}; }

// A key has no columns, so the answer is empty and not an error.
std::vector<ColumnInfo> RedisProvider::get_table_columns(const std::optional<std::string>&,
                                                         const std::string&) {
  return {};
}

MetadataAnswer<std::string> RedisProvider::get_primary_key_columns(const std::string&, const std::string&) {
  // Answers "unsupported" and not an empty list, so a caller can tell that the question does not
  // apply.
  return MetadataAnswer<std::string>::unsupported();
}

std::string RedisProvider::get_table_ddl(const std::optional<std::string>&, const std::string&) {
  throw AppError(AppErrorKind::RES_003, "Redis: table DDL generation not supported");
}

std::string RedisProvider::get_routine_ddl(const std::optional<std::string>&, const std::string&,
                                           const std::string&, const std::optional<std::string>&) {
  throw AppError(AppErrorKind::RES_003, "Redis: routine DDL generation not supported");
}

}  // namespace quillmere
