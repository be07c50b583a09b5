/*
 * Copies one Redis database to a JSON file key by key and puts such a file back. backup() walks
 * the keyspace with SCAN, takes each key's DUMP payload as base64 with its remaining lifetime, and
 * writes the file once the walk is over. restore() reads and parses the whole file first, flushes
 * the database if asked, then sends one RESTORE per entry. Both count failures of single keys and
 * report them in the result, while errors that stop the job are thrown as AppError.
 */
#include "providers/backup_restore/clients/redis.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "domain/connections/connection_config.h"
#include "providers/backup_restore/utils/backup_errors.h"
#include "providers/backup_restore/utils/progress.h"
#include "providers/database/redis/redis_tls_material.h"
#include "providers/database/redis/resp/redis_client.h"
#include "providers/database/redis/resp/redis_client_error.h"
#include "providers/database/redis/resp/redis_connection.h"
#include "support/crypto/base64.h"
#include "support/error/system_errors.h"
#include "support/json/json_read_error.h"
#include "support/text/utf8_validate.h"

namespace quillmere {
namespace fs = std::filesystem;
using redis_backup::KeyBackupEntry;
using redis_backup::RedisUrlParts;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAllDatabases =
    "Backing up or restoring all Redis databases at once is not supported; select a specific DB (0-15).";
constexpr const char* kRdbSnapshot =
    "RDB snapshot backup is only supported for local Redis instances. Use key-level backup for remote "
    "connections.";
constexpr const char* kPartialSentence =
    "WARNING: the target database may be partially modified - Redis restore is not atomic and was "
    "interrupted "
    "after mutation began.";
constexpr auto kConnectLimit = std::chrono::seconds(30);
// No single command of this engine takes long on a healthy server; a silent one must not hold the
// job, which reads its cancel flag only between commands.
constexpr auto kCommandLimit = std::chrono::seconds(120);
// COUNT is only a hint to the server: a batch may hold more keys, fewer or none, and an empty one
// does not mean the scan is over.
constexpr int kScanCount = 100;

// A null flag means the job cannot be cancelled.
bool cancelled(const CancelFlag& cancel) { return cancel && cancel->load(); }

// A connection to database `database` of the URL's server, logging in as the connection's user
// over the connection's TLS settings.
std::unique_ptr<RedisConnection> open_connection(const std::string& url, const ConnectionConfig& connection,
                                                 std::uint8_t database, AppErrorKind kind) {
  // The URL supplies the server and login, a non-empty user name from the connection replaces the
  // URL's, and `database` picks the database. `kind` lets backup and restore report the same
  // connection failure under their own error codes. Errors from reading the TLS material are
  // raised outside the try blocks and so keep their own form.
  RedisUrlParts parts = redis_backup::parse_redis_url(url);
  if (connection.auth && connection.auth->username && !connection.auth->username->empty()) {
    parts.username = connection.auth->username;
  }
  // The provider's own TLS settings: a server may need the connection's CA or client certificate.
  const std::optional<RedisTlsMaterial> material = read_redis_tls_material(redis_tls_settings(connection));
  std::unique_ptr<RedisClient> client;
  try {
    client = std::make_unique<RedisClient>(redis_backup::build_redis_url(parts, database), material);
  } catch (const std::exception& e) {
    throw AppError(kind, fmt::format("Failed to connect to Redis: {}", e.what()));
  }
  try {
    return client->connect(Clock::now() + kConnectLimit);
  } catch (const std::exception& e) {
    throw AppError(kind, fmt::format("Failed to get Redis connection: {}", e.what()));
  }
}

// Each command gets a fresh deadline, so the limit bounds one silent reply and not the length of
// the whole job.
RespValue send(RedisConnection& conn, RespCommand command) {
  return conn.command(command, Clock::now() + kCommandLimit);
}

struct ScanBatch {
  std::string cursor;
  std::vector<std::string> keys;
};

// Asks for one step of the scan. The cursor stays text, since it is only handed back to the server
// and compared with "0". Throws RedisClientError for a reply of another shape, which backup()
// turns into the end of the job.
ScanBatch scan(RedisConnection& conn, const std::string& cursor, const std::string& pattern) {
  RespValue reply = send(conn, {"SCAN", cursor, "MATCH", pattern, "COUNT", std::to_string(kScanCount)});
  if (!reply.is_list() || reply.elements.size() != 2 || !reply.elements[0].is_text() ||
      !reply.elements[1].is_list()) {
    throw RedisClientError(RedisFailure::Reply, "SCAN answered with an unexpected reply");
  }
  ScanBatch batch{reply.elements[0].text, {}};
  for (auto& key : reply.elements[1].elements) {
    if (!key.is_text())
      throw RedisClientError(RedisFailure::Reply, "SCAN answered a key that is not a string");
    // Key names go into the backup as text, and read_file_text() refuses a file that is not UTF-8,
    // so such a name has to stop the backup here rather than spoil the file for a restore.
    if (auto error = utf8_error(key.text)) {
      throw RedisClientError(RedisFailure::Reply, "SCAN answered a key name that is not UTF-8: " + *error);
    }
    batch.keys.push_back(std::move(key.text));
  }
  return batch;
}

// TYPE answers with names such as "string" or "hash", and the comparison is exact, so the listed
// types must be spelled as the server spells them.
bool type_listed(RedisConnection& conn, const std::string& key, const std::vector<std::string>& types) {
  RespValue reply = send(conn, {"TYPE", key});
  if (!reply.is_text()) throw RedisClientError(RedisFailure::Reply, "TYPE answered with an unexpected reply");
  return std::find(types.begin(), types.end(), reply.text) != types.end();
}

// The DUMP payload, or none when the key is gone.
std::optional<std::string> dump(RedisConnection& conn, const std::string& key) {
  RespValue reply = send(conn, {"DUMP", key});
  if (reply.type == RespType::Nil) return std::nullopt;
  if (!reply.is_text()) throw RedisClientError(RedisFailure::Reply, "DUMP answered with an unexpected reply");
  return std::move(reply.text);
}

// Milliseconds left to live, or a negative number: -1 for a key without expiry, -2 for a key that
// no longer exists.
std::int64_t pttl(RedisConnection& conn, const std::string& key) {
  RespValue reply = send(conn, {"PTTL", key});
  if (reply.type != RespType::Integer) {
    throw RedisClientError(RedisFailure::Reply, "PTTL answered with an unexpected reply");
  }
  return reply.integer;
}

BackupProgress running(std::string object, float percent, Clock::time_point started) {
  BackupProgress record;
  record.current_object = std::move(object);
  record.percent = percent;
  record.elapsed_ms = elapsed_ms(started);
  return record;
}

// Reads the file whole. An empty file comes back as an empty string, because streaming nothing
// sets the fail bit of `bytes` and not of `in`; the JSON reader then decides about it.
std::string read_file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  if (!in || in.bad()) {
    throw AppError(AppErrorKind::BACKUP_002,
                   fmt::format("Failed to read backup file: {}", std::strerror(errno)));
  }
  std::string text = std::move(bytes).str();
  if (auto error = utf8_error(text)) {
    throw AppError(AppErrorKind::BACKUP_002,
                   fmt::format("Failed to read backup file: the file is not UTF-8 text ({})", *error));
  }
  return text;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream's buffer, so a write that fails only at that point, as on a full
  // disk, is still seen by the check below.
  if (out) out.close();
  if (!out) {
    throw AppError(AppErrorKind::BACKUP_001,
                   fmt::format("Failed to write backup file: {}", std::strerror(errno)));
  }
}

// The server opens its reply with BUSYKEY when RESTORE without REPLACE meets an existing key. The
// failure kind is checked too, so a local error whose text happens to start that way does not
// count.
bool is_busy_key(const RedisClientError& error) {
  return error.failure() == RedisFailure::Server && std::string_view(error.what()).starts_with("BUSYKEY");
}

}  // namespace

namespace redis_backup {

// With flushed true, 2 failed and 10 in total, the text ends "the target DB was flushed then
// repopulated in place; 2 of 10 keys failed to restore."
std::string restore_outcome_warning(bool flushed, std::uint32_t failed, std::uint32_t total) {
  return fmt::format("{} Redis restore is not atomic: the target DB was {}{} of {} keys failed to restore.",
                     kRestoreNotTransactional,
                     flushed ? "flushed then repopulated in place; " : "modified in place; ", failed, total);
}

// Keeps the kind and message of the error and appends the warning about a half-changed database.
// Without a mutation the error goes back unchanged, so a job stopped before its first write does
// not raise a false alarm.
AppError mark_partial_restore(AppError error, bool mutation_began) {
  if (!mutation_began) return error;
  error.replace_message(error.message().empty() ? kPartialSentence
                                                : error.message() + " " + kPartialSentence);
  return error;
}

std::optional<std::string> capture_failure_warning(std::uint32_t failed) {
  if (failed == 0) return std::nullopt;
  return fmt::format("{} key(s) could not be captured (TYPE/PTTL/DUMP failed).", failed);
}

}  // namespace redis_backup

// Throws for an empty selection, a missing database number, a failed connection, a failed SCAN, a
// cancel or a failed write. A key whose TYPE, DUMP or PTTL fails does not end the job: it is
// counted, and the result then has success false although the file was written.
BackupResult RedisBackupEngine::backup(const BackupConfig& config, const std::string& url,
                                       const ConnectionConfig& connection, const ProgressCallback& progress,
                                       const CancelFlag& cancel) {
  if (is_selected_scope(config.scope) && config.selected_items.empty()) throw no_selection_error();
  const auto started = Clock::now();
  const RedisBackupOptions options = config.redis.value_or(RedisBackupOptions{});
  send_progress(progress, progress_start("Connecting to Redis..."));
  if (!options.database_number) throw AppError(AppErrorKind::RES_003, kAllDatabases);
  auto conn = open_connection(url, connection, *options.database_number, AppErrorKind::BACKUP_001);
  if (options.method == RedisBackupMethod::RdbSnapshot) throw AppError(AppErrorKind::RES_003, kRdbSnapshot);

  const std::string pattern = options.key_pattern.value_or("*");
  // An absent or empty type list means every type, which also saves the TYPE round trip for each
  // key.
  const bool filter = options.key_types && !options.key_types->empty();
  std::uint32_t visited = 0;
  std::uint32_t failed = 0;
  std::vector<KeyBackupEntry> entries;
  // SCAN may return a key twice (while the keyspace is rehashed); a second entry would make the
  // restore of this very file refuse it as an existing key.
  std::unordered_set<std::string> seen;
  std::string cursor = "0";
  // Cursor "0" both starts a scan and marks its end, so the test has to come after the first
  // batch.
  do {
    // The flag is read once per batch, so the keys of a batch already fetched are finished before
    // a cancel takes effect.
    if (cancelled(cancel)) throw AppError::from_kind(AppErrorKind::BACKUP_005);
    ScanBatch batch;
    try {
      batch = scan(*conn, cursor, pattern);
    } catch (const RedisClientError& e) {
      throw AppError(AppErrorKind::BACKUP_001, fmt::format("SCAN failed: {}", e.what()));
    }
    for (auto& key : batch.keys) {
      if (seen.contains(key)) continue;
      std::optional<std::string> payload;
      try {
        if (filter && !type_listed(*conn, key, *options.key_types)) continue;
        payload = dump(*conn, key);
      } catch (const RedisClientError&) {
        ++failed;
        ++visited;
        continue;
      }
      // Gone since SCAN: an empty payload could not be restored, so the key is left out.
      if (!payload) continue;
      // -1 is also what the entry keeps when lifetimes are not wanted or PTTL fails. In the latter
      // case the key is still saved but counts as failed, and a restore gives it no expiry.
      std::int64_t ttl = -1;
      if (options.include_ttl) {
        try {
          ttl = pttl(*conn, key);
        } catch (const RedisClientError&) {
          ++failed;
        }
      }
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload->data());
      // The key must be recorded before the next statement moves it into the entry; after that its
      // content is unspecified.
      seen.insert(key);
      entries.push_back({std::move(key), base64_encode(ByteView(bytes, payload->size())), ttl});
      ++visited;
    }
    cursor = batch.cursor;
    BackupProgress record =
        running(fmt::format("Exported {} keys...", visited), cursor == "0" ? 95 : 50, started);
    record.objects_completed = visited;
    send_progress(progress, record);
  } while (cursor != "0");

  // Entries stay in memory until the scan has finished, so a cancelled or failed scan leaves an
  // existing file at this path untouched.
  write_file(config.output_path, redis_backup::serialize_key_backup(entries));
  const std::uint64_t size = file_size_or_zero(config.output_path);
  const auto warning = redis_backup::capture_failure_warning(failed);
  BackupProgress done = progress_success(kBackupCompleted, size, elapsed_ms(started));
  if (failed > 0) done.status = BackupProgressStatus::Failed;
  send_progress(progress, done);

  BackupResult result;
  result.success = failed == 0;
  result.output_path = config.output_path;
  result.file_size = size;
  result.duration_ms = elapsed_ms(started);
  if (warning) {
    result.warning = warning;
    result.error_message = warning;
    result.failed_count = failed;
  }
  return result;
}

// Entries are restored in file order, with no rollback. The conflict strategy decides about a
// refused RESTORE: Error stops the job at once, Skip passes over existing keys, and other refusals
// are counted while the loop goes on.
BackupResult RedisBackupEngine::restore(const RestoreConfig& config, const std::string& url,
                                        const ConnectionConfig& connection, const ProgressCallback& progress,
                                        const CancelFlag& cancel) {
  const auto started = Clock::now();
  const RedisRestoreOptions options = config.redis.value_or(RedisRestoreOptions{});
  if (!options.target_database) throw AppError(AppErrorKind::RES_003, kAllDatabases);
  auto conn = open_connection(url, connection, *options.target_database, AppErrorKind::BACKUP_002);
  send_progress(progress, progress_start("Reading backup file..."));

  // Reading and parsing come before FLUSHDB, so a missing or malformed file cannot cost the target
  // its data.
  const std::string text = read_file_text(config.input_path);
  std::vector<KeyBackupEntry> entries;
  try {
    entries = redis_backup::read_key_backup(text);
  } catch (const JsonReadError& e) {
    throw AppError(AppErrorKind::BACKUP_002, fmt::format("Failed to parse backup file: {}", e.what()));
  }
  const auto total = static_cast<std::uint32_t>(entries.size());

  // A flush alone already changes the database, so a cancel before the first RESTORE must carry
  // the partial-restore warning too.
  bool mutation_began = options.flush_before_restore;
  if (options.flush_before_restore) {
    try {
      send(*conn, {"FLUSHDB"});
    } catch (const RedisClientError& e) {
      throw AppError(AppErrorKind::BACKUP_002, fmt::format("FLUSHDB failed: {}", e.what()));
    }
  }
  std::uint32_t restored = 0;
  std::uint32_t failed = 0;
  for (std::uint32_t i = 0; i < total; ++i) {
    if (cancelled(cancel)) {
      throw redis_backup::mark_partial_restore(AppError::from_kind(AppErrorKind::BACKUP_005), mutation_began);
    }
    const auto& entry = entries[i];
    // An empty payload stands for a key that vanished during the backup: there is nothing to make.
    if (!entry.data.empty()) {
      Base64Decoded decoded = base64_decode(entry.data);
      if (!decoded.error.empty()) {
        throw redis_backup::mark_partial_restore(base64_decode_error(AppErrorKind::BACKUP_002, decoded.error),
                                                 mutation_began);
      }
      // RESTORE takes the lifetime in milliseconds, with 0 for no expiry: 5000 stays 5000, while
      // the -1 of a key without expiry becomes 0. The time counts from the restore, not from the
      // backup.
      const std::int64_t ttl = options.restore_ttl && entry.ttl > 0 ? entry.ttl : 0;
      // RESTORE expects key, lifetime and payload in this order, with REPLACE last. The payload is
      // built from a byte range because it is binary and may hold zero bytes.
      RespCommand command{"RESTORE", entry.key, std::to_string(ttl),
                          std::string(decoded.bytes.begin(), decoded.bytes.end())};
      if (options.conflict_strategy == RedisConflictStrategy::Replace) command.push_back("REPLACE");
      try {
        send(*conn, std::move(command));
        ++restored;
        // Set only after the server accepted a key, so an Error-strategy refusal of the very first
        // key in an unflushed database is reported without the partial warning.
        mutation_began = true;
      } catch (const RedisClientError& e) {
        if (options.conflict_strategy == RedisConflictStrategy::Error) {
          throw redis_backup::mark_partial_restore(
              AppError(AppErrorKind::BACKUP_002,
                       fmt::format("Failed to RESTORE key '{}': {}", entry.key, e.what())),
              mutation_began);
        }
        // Under "skip" an existing key is what the user asked to keep, not a failure.
        if (!(options.conflict_strategy == RedisConflictStrategy::Skip && is_busy_key(e))) ++failed;
      }
    }
    // Reports at entries 0, 100, 200 and so on; with 250 entries the one at 200 says 80 percent.
    // An empty file never enters the loop, so total is not zero in the division.
    if (i % 100 == 0) {
      BackupProgress record =
          running(fmt::format("Restored {}/{} keys", i, total), static_cast<float>(i) / total * 100, started);
      record.objects_completed = i;
      record.objects_total = total;
      send_progress(progress, record);
    }
  }

  const std::uint64_t size = file_size_or_zero(config.input_path);
  BackupProgress done = progress_success(fmt::format("Restored {} keys", total), size, elapsed_ms(started));
  done.objects_completed = total;
  done.objects_total = total;
  if (failed > 0) done.status = BackupProgressStatus::Failed;
  send_progress(progress, done);

  BackupResult result;
  result.success = failed == 0;
  result.output_path = config.input_path;
  result.file_size = size;
  result.duration_ms = elapsed_ms(started);
  result.objects_count = total;
  result.restored_count = restored;
  result.failed_count = failed;
  // The warning is set even when every key was restored; only failures copy it into error_message.
  result.warning = redis_backup::restore_outcome_warning(options.flush_before_restore, failed, total);
  if (failed > 0) result.error_message = result.warning;
  return result;
}

std::vector<std::string> RedisBackupEngine::restore_file_extensions() const { return {"json", "rdb"}; }

// Goes by the last extension alone, without opening the file, and is case-sensitive: "a.tar.json"
// gives "json", "dump.JSON" gives none.
std::optional<std::string> RedisBackupEngine::detect_restore_format(const std::string& path) const {
  const std::string extension = fs::path(path).extension().string();
  if (extension == ".rdb") return "rdb";
  if (extension == ".json") return "json";
  return std::nullopt;
}

BackupCapabilities RedisBackupEngine::capabilities() const {
  BackupCapabilities caps;
  caps.supported_formats = {"rdb_snapshot", "key_level"};
  return caps;
}

}  // namespace quillmere
