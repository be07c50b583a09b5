/*
 * Translates between the backup service's C++ records and JSON. Going in, each JsonReader
 * specialization holds a constant table that ties JSON keys to struct members through required,
 * optional or defaulted field helpers, and passes the node to it. BackupConfig and RestoreConfig
 * are the outer request records, with a member per engine for that engine's options. Going out,
 * two functions build an object key by key and leave out optionals without a value. No mutable
 * state is kept between calls, so their order does not matter.
 */
#include "services/backup_restore/backup_json.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "support/json/record_reader.h"

namespace quillmere {
namespace {

// Returns views of string literals, so the result never dangles. There is no default label, which
// lets a compiler warn about an unhandled status; a value outside the four still gets a text,
// "running", from the last line.
std::string_view progress_status_text(BackupProgressStatus status) {
  switch (status) {
    case BackupProgressStatus::Running:
      return "running";
    case BackupProgressStatus::Success:
      return "success";
    case BackupProgressStatus::Failed:
      return "failed";
    case BackupProgressStatus::Cancelled:
      return "cancelled";
  }
  return "running";
}

// An optional that holds a value is written even when that value is zero or empty: a file size of
// 0 gives "fileSize": 0, while no value gives no key at all, not null.
template <typename T>
void put_optional(Json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

}  // namespace

// The table is a compile-time constant, not rebuilt per call, and the readers below follow the
// same pattern. Members are bound by pointer and keys by text, so renaming a C++ member leaves the
// JSON as it was, while changing a key text changes what callers must send. No field is required,
// so an empty object is not refused for a missing key.
PgBackupOptions JsonReader<PgBackupOptions>::read(const Json& node) {
  static constexpr auto reader =
      record_reader<PgBackupOptions>("PgBackupOptions", defaulted_field<&PgBackupOptions::format>("format"),
                                     defaulted_field<&PgBackupOptions::use_inserts>("useInserts"),
                                     optional_field<&PgBackupOptions::parallel_jobs>("parallelJobs"),
                                     defaulted_field<&PgBackupOptions::no_owner>("noOwner"),
                                     defaulted_field<&PgBackupOptions::no_privileges>("noPrivileges"));
  return reader.read(node);
}

MysqlBackupOptions JsonReader<MysqlBackupOptions>::read(const Json& node) {
  static constexpr auto reader = record_reader<MysqlBackupOptions>(
      "MysqlBackupOptions", defaulted_field<&MysqlBackupOptions::single_transaction>("singleTransaction"),
      defaulted_field<&MysqlBackupOptions::include_routines>("includeRoutines"),
      defaulted_field<&MysqlBackupOptions::include_triggers>("includeTriggers"),
      defaulted_field<&MysqlBackupOptions::include_events>("includeEvents"),
      defaulted_field<&MysqlBackupOptions::add_drop_database>("addDropDatabase"));
  return reader.read(node);
}

// The key "format" occurs in three records, each with its own words: binary_copy or sql_dump here,
// custom, plain, tar or directory for PostgreSQL, archive or directory for MongoDB.
SqliteBackupOptions JsonReader<SqliteBackupOptions>::read(const Json& node) {
  static constexpr auto reader = record_reader<SqliteBackupOptions>(
      "SqliteBackupOptions", defaulted_field<&SqliteBackupOptions::format>("format"));
  return reader.read(node);
}

// Keys such as noOwner and parallelJobs also occur in the backup record, but the two tables are
// separate: a key renamed in one must be renamed in the other to keep them alike.
PgRestoreOptions JsonReader<PgRestoreOptions>::read(const Json& node) {
  static constexpr auto reader = record_reader<PgRestoreOptions>(
      "PgRestoreOptions", defaulted_field<&PgRestoreOptions::drop_existing>("dropExisting"),
      defaulted_field<&PgRestoreOptions::create_database>("createDatabase"),
      defaulted_field<&PgRestoreOptions::single_transaction>("singleTransaction"),
      defaulted_field<&PgRestoreOptions::no_owner>("noOwner"),
      defaulted_field<&PgRestoreOptions::no_privileges>("noPrivileges"),
      optional_field<&PgRestoreOptions::parallel_jobs>("parallelJobs"));
  return reader.read(node);
}

MysqlRestoreOptions JsonReader<MysqlRestoreOptions>::read(const Json& node) {
  static constexpr auto reader = record_reader<MysqlRestoreOptions>(
      "MysqlRestoreOptions", defaulted_field<&MysqlRestoreOptions::force_continue>("forceContinue"),
      defaulted_field<&MysqlRestoreOptions::disable_fk_checks>("disableFkChecks"),
      defaulted_field<&MysqlRestoreOptions::disable_unique_checks>("disableUniqueChecks"));
  return reader.read(node);
}

SqliteRestoreOptions JsonReader<SqliteRestoreOptions>::read(const Json& node) {
  static constexpr auto reader = record_reader<SqliteRestoreOptions>(
      "SqliteRestoreOptions", defaulted_field<&SqliteRestoreOptions::replace_database>("replaceDatabase"),
      defaulted_field<&SqliteRestoreOptions::verify_integrity>("verifyIntegrity"));
  return reader.read(node);
}

// Each field is read by itself. Nothing in the table ties encryptorType, which is cert or key, to
// the presence of encryptionCertificate or encryptionKey, so code that takes the record cannot
// assume the matching one is set.
MssqlBackupOptions JsonReader<MssqlBackupOptions>::read(const Json& node) {
  static constexpr auto reader = record_reader<MssqlBackupOptions>(
      "MssqlBackupOptions", defaulted_field<&MssqlBackupOptions::encryption>("encryption"),
      defaulted_field<&MssqlBackupOptions::encryption_algorithm>("encryptionAlgorithm"),
      defaulted_field<&MssqlBackupOptions::encryptor_type>("encryptorType"),
      optional_field<&MssqlBackupOptions::encryption_certificate>("encryptionCertificate"),
      optional_field<&MssqlBackupOptions::encryption_key>("encryptionKey"),
      defaulted_field<&MssqlBackupOptions::copy_to_host>("copyToHost"),
      optional_field<&MssqlBackupOptions::docker_container_name>("dockerContainerName"));
  return reader.read(node);
}

// Repeats two keys of the backup record but none of its encryption keys; one sent with a restore
// is skipped as unknown.
MssqlRestoreOptions JsonReader<MssqlRestoreOptions>::read(const Json& node) {
  static constexpr auto reader = record_reader<MssqlRestoreOptions>(
      "MssqlRestoreOptions", defaulted_field<&MssqlRestoreOptions::copy_to_host>("copyToHost"),
      optional_field<&MssqlRestoreOptions::docker_container_name>("dockerContainerName"));
  return reader.read(node);
}

// The database number, key pattern and key types are optional fields rather than defaulted ones,
// so a key left out stays distinct from a value that was sent, such as database 0.
RedisBackupOptions JsonReader<RedisBackupOptions>::read(const Json& node) {
  static constexpr auto reader = record_reader<RedisBackupOptions>(
      "RedisBackupOptions", defaulted_field<&RedisBackupOptions::method>("method"),
      optional_field<&RedisBackupOptions::database_number>("databaseNumber"),
      optional_field<&RedisBackupOptions::key_pattern>("keyPattern"),
      optional_field<&RedisBackupOptions::key_types>("keyTypes"),
      defaulted_field<&RedisBackupOptions::include_ttl>("includeTtl"));
  return reader.read(node);
}

// The target is optional because 0 is a real Redis database number and could not also stand for
// "not given".
RedisRestoreOptions JsonReader<RedisRestoreOptions>::read(const Json& node) {
  static constexpr auto reader = record_reader<RedisRestoreOptions>(
      "RedisRestoreOptions", optional_field<&RedisRestoreOptions::target_database>("targetDatabase"),
      defaulted_field<&RedisRestoreOptions::conflict_strategy>("conflictStrategy"),
      defaulted_field<&RedisRestoreOptions::restore_ttl>("restoreTtl"),
      defaulted_field<&RedisRestoreOptions::flush_before_restore>("flushBeforeRestore"));
  return reader.read(node);
}

// The table does not make schemaOnly and dataOnly exclude each other; a request may set both.
OracleBackupOptions JsonReader<OracleBackupOptions>::read(const Json& node) {
  static constexpr auto reader = record_reader<OracleBackupOptions>(
      "OracleBackupOptions", optional_field<&OracleBackupOptions::schema>("schema"),
      defaulted_field<&OracleBackupOptions::schema_only>("schemaOnly"),
      defaulted_field<&OracleBackupOptions::data_only>("dataOnly"),
      defaulted_field<&OracleBackupOptions::include_sequences>("includeSequences"));
  return reader.read(node);
}

MongodbBackupOptions JsonReader<MongodbBackupOptions>::read(const Json& node) {
  static constexpr auto reader = record_reader<MongodbBackupOptions>(
      "MongodbBackupOptions", defaulted_field<&MongodbBackupOptions::format>("format"),
      defaulted_field<&MongodbBackupOptions::include_oplog>("includeOplog"),
      optional_field<&MongodbBackupOptions::read_preference>("readPreference"),
      optional_field<&MongodbBackupOptions::query_filter>("queryFilter"),
      optional_field<&MongodbBackupOptions::parallel_collections>("parallelCollections"));
  return reader.read(node);
}

// nsFrom and nsTo are separate optionals, so a record may hold one without the other.
MongoRestoreOptions JsonReader<MongoRestoreOptions>::read(const Json& node) {
  static constexpr auto reader = record_reader<MongoRestoreOptions>(
      "MongoRestoreOptions", defaulted_field<&MongoRestoreOptions::drop_collections>("dropCollections"),
      defaulted_field<&MongoRestoreOptions::bypass_validation>("bypassValidation"),
      optional_field<&MongoRestoreOptions::ns_from>("nsFrom"),
      optional_field<&MongoRestoreOptions::ns_to>("nsTo"));
  return reader.read(node);
}

CockroachdbBackupOptions JsonReader<CockroachdbBackupOptions>::read(const Json& node) {
  static constexpr auto reader = record_reader<CockroachdbBackupOptions>(
      "CockroachdbBackupOptions", defaulted_field<&CockroachdbBackupOptions::copy_to_host>("copyToHost"),
      optional_field<&CockroachdbBackupOptions::docker_container_name>("dockerContainerName"),
      optional_field<&CockroachdbBackupOptions::collection>("collection"));
  return reader.read(node);
}

// Here collection is a defaulted field, while the backup record has it as an optional one; neither
// table refuses a request that lacks it.
CockroachdbRestoreOptions JsonReader<CockroachdbRestoreOptions>::read(const Json& node) {
  static constexpr auto reader = record_reader<CockroachdbRestoreOptions>(
      "CockroachdbRestoreOptions", defaulted_field<&CockroachdbRestoreOptions::collection>("collection"),
      defaulted_field<&CockroachdbRestoreOptions::overwrite>("overwrite"));
  return reader.read(node);
}

// Only connectionId and outputPath are required: a request with just these two is complete, and
// one without outputPath fails as a missing field. The engine members are independent of each
// other, so several may be present at once, and nothing here picks the one that fits the
// connection.
BackupConfig JsonReader<BackupConfig>::read(const Json& node) {
  static constexpr auto reader = record_reader<BackupConfig>(
      "BackupConfig", required_field<&BackupConfig::connection_id>("connectionId"),
      optional_field<&BackupConfig::database>("database"),
      required_field<&BackupConfig::output_path>("outputPath"),
      defaulted_field<&BackupConfig::scope>("scope"),
      defaulted_field<&BackupConfig::compression>("compression"),
      defaulted_field<&BackupConfig::selected_items>("selectedItems"),
      optional_field<&BackupConfig::postgres>("postgres"), optional_field<&BackupConfig::mysql>("mysql"),
      optional_field<&BackupConfig::sqlite>("sqlite"), optional_field<&BackupConfig::mssql>("mssql"),
      optional_field<&BackupConfig::cockroachdb>("cockroachdb"),
      optional_field<&BackupConfig::redis>("redis"), optional_field<&BackupConfig::mongodb>("mongodb"),
      optional_field<&BackupConfig::oracle>("oracle"),
      optional_field<&BackupConfig::server_major>("serverMajor"));
  return reader.read(node);
}

// The counterpart of BackupConfig, with inputPath as the required path. It has no scope,
// compression, selectedItems or oracle key, so sending one brings neither an error nor an effect.
RestoreConfig JsonReader<RestoreConfig>::read(const Json& node) {
  static constexpr auto reader = record_reader<RestoreConfig>(
      "RestoreConfig", required_field<&RestoreConfig::connection_id>("connectionId"),
      optional_field<&RestoreConfig::database>("database"),
      required_field<&RestoreConfig::input_path>("inputPath"),
      optional_field<&RestoreConfig::postgres>("postgres"), optional_field<&RestoreConfig::mysql>("mysql"),
      optional_field<&RestoreConfig::sqlite>("sqlite"), optional_field<&RestoreConfig::mssql>("mssql"),
      optional_field<&RestoreConfig::cockroachdb>("cockroachdb"),
      optional_field<&RestoreConfig::redis>("redis"), optional_field<&RestoreConfig::mongodb>("mongodb"),
      optional_field<&RestoreConfig::server_major>("serverMajor"));
  return reader.read(node);
}

// success, cancelled and durationMs are always present; the nine other keys depend on their
// optionals. A result whose only set optional is the error text gives success, cancelled,
// durationMs and errorMessage, in that order. Keep these statements in the record's order, which
// the header promises.
Json backup_result_to_json(const BackupResult& result) {
  Json out = Json::object();
  out["success"] = result.success;
  out["cancelled"] = result.cancelled;
  put_optional(out, "outputPath", result.output_path);
  put_optional(out, "remoteLocation", result.remote_location);
  put_optional(out, "fileSize", result.file_size);
  out["durationMs"] = result.duration_ms;
  put_optional(out, "objectsCount", result.objects_count);
  put_optional(out, "errorMessage", result.error_message);
  put_optional(out, "cliOutput", result.cli_output);
  put_optional(out, "warning", result.warning);
  put_optional(out, "restoredCount", result.restored_count);
  put_optional(out, "failedCount", result.failed_count);
  return out;
}

// percent, elapsedMs and status are always written, the six other keys only with a value, so a
// missing objectsTotal means unknown, not 0.
Json backup_progress_to_json(const BackupProgress& progress) {
  Json out = Json::object();
  // JSON has no NaN or infinity, so a percent from a division such as 0.0 / 0.0 becomes null and
  // the key stays. Both branches are wrapped in Json because a number and nullptr have no common
  // type for the conditional operator.
  out["percent"] = std::isfinite(progress.percent) ? Json(progress.percent) : Json(nullptr);
  put_optional(out, "currentObject", progress.current_object);
  put_optional(out, "objectsCompleted", progress.objects_completed);
  put_optional(out, "objectsTotal", progress.objects_total);
  put_optional(out, "bytesProcessed", progress.bytes_processed);
  out["elapsedMs"] = progress.elapsed_ms;
  put_optional(out, "estimatedRemainingMs", progress.estimated_remaining_ms);
  out["status"] = progress_status_text(progress.status);
  put_optional(out, "outputLine", progress.output_line);
  return out;
}

}  // namespace quillmere
