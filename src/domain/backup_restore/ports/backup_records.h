#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

enum class BackupScope : std::uint8_t {
  FullDatabase = 0,
  SchemaOnly = 1,
  DataOnly = 2,
  SelectedTables = 3,
  SelectedCollections = 4,
  KeyPattern = 5,
};

enum class BackupCompression : std::uint8_t { None = 0, Gzip = 1, Lz4 = 2, Zstd = 3 };

enum class BackupProgressStatus : std::uint8_t { Running = 0, Success = 1, Failed = 2, Cancelled = 3 };

enum class PgBackupFormat : std::uint8_t { Custom = 0, Plain = 1, Tar = 2, Directory = 3 };

// Absent in a request: format custom, every flag off.
struct PgBackupOptions {
  PgBackupFormat format = PgBackupFormat::Custom;
  bool use_inserts = false;
  std::optional<std::uint8_t> parallel_jobs;
  bool no_owner = false;
  bool no_privileges = false;
};

// A record without keys: everything off. The engine treats an absent record as a single
// transaction (kPgRestoreDefaults).
struct PgRestoreOptions {
  bool drop_existing = false;
  bool create_database = false;
  bool single_transaction = false;
  bool no_owner = false;
  bool no_privileges = false;
  std::optional<std::uint8_t> parallel_jobs;
};

// A record without keys: a single transaction, nothing else. The engine treats an absent record as
// routines and triggers on as well (kMysqlBackupDefaults).
struct MysqlBackupOptions {
  bool single_transaction = true;
  bool include_routines = false;
  bool include_triggers = false;
  bool include_events = false;
  bool add_drop_database = false;
};

// What the engines use when a request carries no record of theirs.
inline constexpr PgRestoreOptions kPgRestoreDefaults{.single_transaction = true};
inline constexpr MysqlBackupOptions kMysqlBackupDefaults{.include_routines = true, .include_triggers = true};

// Carried with a restore request; the restore reads none of them.
struct MysqlRestoreOptions {
  bool force_continue = false;
  bool disable_fk_checks = true;
  bool disable_unique_checks = false;
};

enum class SqliteBackupFormat : std::uint8_t { BinaryCopy = 0, SqlDump = 1 };

struct SqliteBackupOptions {
  SqliteBackupFormat format = SqliteBackupFormat::BinaryCopy;
};

// Absent in a request: replace the database, no integrity check.
struct SqliteRestoreOptions {
  bool replace_database = true;
  bool verify_integrity = false;
};

enum class MongodbBackupFormat : std::uint8_t { Archive = 0, Directory = 1 };

struct MongodbBackupOptions {
  MongodbBackupFormat format = MongodbBackupFormat::Archive;
  bool include_oplog = false;
  std::optional<std::string> read_preference;
  std::optional<std::string> query_filter;
  std::optional<std::uint8_t> parallel_collections;
};

struct OracleBackupOptions {
  std::optional<std::string> schema;  // blank counts as absent
  bool schema_only = false;
  bool data_only = false;
  bool include_sequences = true;
};

// The restore's "nsFrom"/"nsTo" rename applies only when both are given.
struct MongoRestoreOptions {
  bool drop_collections = false;
  bool bypass_validation = false;
  std::optional<std::string> ns_from;
  std::optional<std::string> ns_to;
};

struct CockroachdbBackupOptions {
  bool copy_to_host = false;
  std::optional<std::string> docker_container_name;
  std::optional<std::string> collection;  // a node-local sub-path or nodelocal://1/ URI
};

struct CockroachdbRestoreOptions {
  std::string collection;
  bool overwrite = false;  // the user confirmed replacing an existing database
};

enum class EncryptionAlgorithm : std::uint8_t { Aes128 = 0, Aes192 = 1, Aes256 = 2 };
enum class EncryptorType : std::uint8_t { Cert = 0, Key = 1 };

// Absent in a request: no encryption (AES-256 with a server certificate once turned on), the
// .bak left where the server writes it unless a container is named.
struct MssqlBackupOptions {
  bool encryption = false;
  EncryptionAlgorithm encryption_algorithm = EncryptionAlgorithm::Aes256;
  EncryptorType encryptor_type = EncryptorType::Cert;
  std::optional<std::string> encryption_certificate;
  std::optional<std::string> encryption_key;
  bool copy_to_host = false;  // lets `docker_container_name` be used
  std::optional<std::string> docker_container_name;
};

struct MssqlRestoreOptions {
  bool copy_to_host = false;
  std::optional<std::string> docker_container_name;
};

enum class RedisBackupMethod : std::uint8_t { RdbSnapshot = 0, KeyLevel = 1 };
enum class RedisConflictStrategy : std::uint8_t { Replace = 0, Skip = 1, Error = 2 };

// Absent in a request: key-level, every key, lifetimes captured; the database must be chosen.
struct RedisBackupOptions {
  RedisBackupMethod method = RedisBackupMethod::KeyLevel;
  std::optional<std::uint8_t> database_number;
  std::optional<std::string> key_pattern;  // SCAN MATCH pattern; none means "*"
  std::optional<std::vector<std::string>> key_types;
  bool include_ttl = true;
};

struct RedisRestoreOptions {
  std::optional<std::uint8_t> target_database;
  RedisConflictStrategy conflict_strategy = RedisConflictStrategy::Replace;
  bool restore_ttl = true;
  bool flush_before_restore = false;
};

// A backup request. An absent option record means that engine's defaults.
struct BackupConfig {
  std::optional<std::string> database;  // replaces the stored URL's database when set
  std::string output_path;
  BackupScope scope = BackupScope::FullDatabase;
  std::vector<std::string> selected_items;
  BackupCompression compression = BackupCompression::None;
  std::optional<std::uint32_t> server_major;
  std::optional<PgBackupOptions> postgres;
  std::optional<MysqlBackupOptions> mysql;
  std::optional<SqliteBackupOptions> sqlite;
  std::optional<MssqlBackupOptions> mssql;
  std::optional<CockroachdbBackupOptions> cockroachdb;
  std::optional<RedisBackupOptions> redis;
  std::optional<MongodbBackupOptions> mongodb;
  std::optional<OracleBackupOptions> oracle;
  std::string connection_id;  // the stored connection the job backs up
};

struct RestoreConfig {
  std::string input_path;
  std::optional<std::string> database;
  std::optional<std::uint32_t> server_major;
  std::optional<PgRestoreOptions> postgres;
  std::optional<MysqlRestoreOptions> mysql;
  std::optional<SqliteRestoreOptions> sqlite;
  std::optional<MssqlRestoreOptions> mssql;
  std::optional<CockroachdbRestoreOptions> cockroachdb;
  std::optional<RedisRestoreOptions> redis;
  std::optional<MongoRestoreOptions> mongodb;
  std::string connection_id;  // the stored connection the job restores into
};

// One progress report of a running job; absent optionals are left out of its JSON.
struct BackupProgress {
  float percent = 0;
  std::optional<std::string> current_object;
  std::optional<std::uint32_t> objects_completed;
  std::optional<std::uint32_t> objects_total;
  std::optional<std::uint64_t> bytes_processed;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::uint64_t> estimated_remaining_ms;
  BackupProgressStatus status = BackupProgressStatus::Running;
  std::optional<std::string> output_line;
};

// What a successful backup or restore returns.
struct BackupResult {
  bool success = true;
  bool cancelled = false;
  std::optional<std::string> output_path;
  std::optional<std::string> remote_location;
  std::optional<std::uint64_t> file_size;
  std::uint64_t duration_ms = 0;
  std::optional<std::uint32_t> objects_count;
  std::optional<std::string> error_message;
  std::optional<std::string> cli_output;
  std::optional<std::string> warning;
  std::optional<std::uint32_t> restored_count;
  std::optional<std::uint32_t> failed_count;
};

// True for the scopes that back up only the listed items.
inline bool is_selected_scope(BackupScope scope) {
  return scope == BackupScope::SelectedTables || scope == BackupScope::SelectedCollections;
}

}  // namespace quillmere
