/*
 * Declares how backup and restore records cross the JSON boundary: enum texts and request readers
 * for the way in, two writers for the way out. The enum tables and readers are explicit
 * specializations, so they must be visible before code first reads one of these types; a use that
 * comes earlier makes the program ill-formed, and C++ does not require the compiler to report it.
 * Include this header wherever such a record is read. Progress status has no table here because it
 * is only written, with its texts in the .cpp file.
 */
#pragma once

#include <string_view>

#include "domain/backup_restore/ports/backup_records.h"
#include "support/json/json.h"
#include "support/json/value_reader.h"

namespace quillmere {

// Texts pair with enumerators by position, as no enumerator stands beside them: "full_database" at
// index 0 belongs to the value 0. Insert, remove or reorder a text only together with the enum.
// One list serves all engines and does not say which scope suits which.
template <>
struct JsonEnumNames<BackupScope> {
  static constexpr std::string_view names[] = {"full_database",   "schema_only",          "data_only",
                                               "selected_tables", "selected_collections", "key_pattern"};
};
template <>
struct JsonEnumNames<BackupCompression> {
  static constexpr std::string_view names[] = {"none", "gzip", "lz4", "zstd"};
};
template <>
struct JsonEnumNames<PgBackupFormat> {
  static constexpr std::string_view names[] = {"custom", "plain", "tar", "directory"};
};
template <>
struct JsonEnumNames<MongodbBackupFormat> {
  static constexpr std::string_view names[] = {"archive", "directory"};
};
template <>
struct JsonEnumNames<SqliteBackupFormat> {
  static constexpr std::string_view names[] = {"binary_copy", "sql_dump"};
};

// The accepted words for encryptionAlgorithm in the SQL Server backup options; the next table does
// the same for encryptorType.
template <>
struct JsonEnumNames<EncryptionAlgorithm> {
  static constexpr std::string_view names[] = {"aes128", "aes192", "aes256"};
};
template <>
struct JsonEnumNames<EncryptorType> {
  static constexpr std::string_view names[] = {"cert", "key"};
};
template <>
struct JsonEnumNames<RedisBackupMethod> {
  static constexpr std::string_view names[] = {"rdb_snapshot", "key_level"};
};
template <>
struct JsonEnumNames<RedisConflictStrategy> {
  static constexpr std::string_view names[] = {"replace", "skip", "error"};
};

// The request records of backups_start and restores_start, read strictly: unknown keys skipped,
// a missing required key "missing field `key`", small integers 0 to 255.
template <>
struct JsonReader<PgBackupOptions> {
  static PgBackupOptions read(const Json& node);
};
template <>
struct JsonReader<MysqlBackupOptions> {
  static MysqlBackupOptions read(const Json& node);
};
template <>
struct JsonReader<SqliteBackupOptions> {
  static SqliteBackupOptions read(const Json& node);
};
template <>
struct JsonReader<PgRestoreOptions> {
  static PgRestoreOptions read(const Json& node);
};
template <>
struct JsonReader<MysqlRestoreOptions> {
  static MysqlRestoreOptions read(const Json& node);
};
template <>
struct JsonReader<SqliteRestoreOptions> {
  static SqliteRestoreOptions read(const Json& node);
};
template <>
struct JsonReader<MongodbBackupOptions> {
  static MongodbBackupOptions read(const Json& node);
};
template <>
struct JsonReader<OracleBackupOptions> {
  static OracleBackupOptions read(const Json& node);
};
template <>
struct JsonReader<MongoRestoreOptions> {
  static MongoRestoreOptions read(const Json& node);
};
template <>
struct JsonReader<CockroachdbBackupOptions> {
  static CockroachdbBackupOptions read(const Json& node);
};
template <>
struct JsonReader<CockroachdbRestoreOptions> {
  static CockroachdbRestoreOptions read(const Json& node);
};
template <>
struct JsonReader<MssqlBackupOptions> {
  static MssqlBackupOptions read(const Json& node);
};
template <>
struct JsonReader<MssqlRestoreOptions> {
  static MssqlRestoreOptions read(const Json& node);
};
template <>
struct JsonReader<RedisBackupOptions> {
  static RedisBackupOptions read(const Json& node);
};
template <>
struct JsonReader<RedisRestoreOptions> {
  static RedisRestoreOptions read(const Json& node);
};
// Declared after the option records it nests, since a specialization has to come before its first
// use.
template <>
struct JsonReader<BackupConfig> {
  static BackupConfig read(const Json& node);
};
template <>
struct JsonReader<RestoreConfig> {
  static RestoreConfig read(const Json& node);
};

// Members in the record's order, absent optionals left out.
Json backup_result_to_json(const BackupResult& result);
// The same; a percent that is not a finite number is written as null.
Json backup_progress_to_json(const BackupProgress& progress);

}  // namespace quillmere
