#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/backup_restore/ports/backup_restore_provider.h"
#include "support/error/app_error.h"

namespace quillmere {

// Backs up one numbered Redis database key by key (SCAN, DUMP, PTTL) into a JSON file and
// restores it with RESTORE, over a connection of its own. The database number comes from the
// options, never from the URL. Holds no state; the work runs on the calling task, one command at
// a time, and the cancel flag is read between commands.
class RedisBackupEngine final : public BackupRestoreProvider {
 public:
  BackupResult backup(const BackupConfig& config, const std::string& url, const ConnectionConfig& connection,
                      const ProgressCallback& progress, const CancelFlag& cancel) override;
  BackupResult restore(const RestoreConfig& config, const std::string& url,
                       const ConnectionConfig& connection, const ProgressCallback& progress,
                       const CancelFlag& cancel) override;
  std::vector<std::string> restore_file_extensions() const override;
  std::optional<std::string> detect_restore_format(const std::string& path) const override;
  BackupCapabilities capabilities() const override;
};

namespace redis_backup {

// What the engine keeps of a connection URL.
struct RedisUrlParts {
  std::string host;
  std::uint16_t port = 6379;
  std::optional<std::string> password;  // as written in the URL, still percent-encoded
  std::optional<std::string> fragment;  // after "#", possibly empty
  bool tls = false;
  // Not read from the URL: the engine sets it from the connection's login, so an ACL user can
  // authenticate. Written percent-encoded, and only beside a password.
  std::optional<std::string> username;
};

// Never fails: an unreadable port is 6379; the URL's user name and database path are dropped.
RedisUrlParts parse_redis_url(std::string_view url);
// "redis[s]://[[user]:password@]host:port/n[#fragment]".
std::string build_redis_url(const RedisUrlParts& parts, std::uint8_t database);

// One key of a key-level backup.
struct KeyBackupEntry {
  std::string key;
  std::string data;       // the DUMP payload in padded standard Base64
  std::int64_t ttl = -1;  // PTTL in milliseconds; -1 without expiry or when not captured
};

// The key-level file: a JSON array of {"key","data","ttl"} objects, two-space indent, no final
// line feed; "[]" when empty. Keys must be UTF-8.
std::string serialize_key_backup(const std::vector<KeyBackupEntry>& entries);
// Reads the file strictly: a repeated or missing member, a wrong type or trailing text refuse the
// whole file; an entry may also be a [key, data, ttl] array. Throws JsonReadError with the place.
std::vector<KeyBackupEntry> read_key_backup(std::string_view text);

// The warning of every finished restore.
std::string restore_outcome_warning(bool flushed, std::uint32_t failed, std::uint32_t total);
// `error` with the partial-modification sentence appended once the database has been changed.
AppError mark_partial_restore(AppError error, bool mutation_began);
// "{n} key(s) could not be captured (TYPE/PTTL/DUMP failed)."; none for 0.
std::optional<std::string> capture_failure_warning(std::uint32_t failed);

}  // namespace redis_backup
}  // namespace quillmere
