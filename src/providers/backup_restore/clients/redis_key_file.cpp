// The key-level backup file of the Redis engine.
#include <fmt/format.h>

#include "providers/backup_restore/clients/redis.h"
#include "support/json/json_text_append.h"
#include "support/json/record_reader.h"
#include "support/json/text_reader.h"

namespace quillmere {

// Lets read_json_text build the entries of the backup array. Each of the three members is
// required, and their names must match what serialize_key_backup writes, or older backups stop
// loading.
template <>
struct JsonReader<redis_backup::KeyBackupEntry> {
  static redis_backup::KeyBackupEntry read(const Json& node) {
    using redis_backup::KeyBackupEntry;
    static constexpr auto reader = record_reader<KeyBackupEntry>(
        "KeyBackupEntry", required_field<&KeyBackupEntry::key>("key"),
        required_field<&KeyBackupEntry::data>("data"), required_field<&KeyBackupEntry::ttl>("ttl"));
    return reader.read(node);
  }
};

namespace redis_backup {

std::string serialize_key_backup(const std::vector<KeyBackupEntry>& entries) {
  // The general path would give "[\n]" for no entries, so the empty array is written here.
  if (entries.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    out += "  {\n    \"key\": ";
    append_json_string(out, entry.key);
    out += ",\n    \"data\": ";
    append_json_string(out, entry.data);
    // The doubled brace is fmt's escape for the single one that closes the entry.
    out += fmt::format(",\n    \"ttl\": {}\n  }}", entry.ttl);
    // The comma goes between entries only; the strict reader would refuse one after the last.
    out += i + 1 < entries.size() ? ",\n" : "\n";
  }
  out += "]";
  return out;
}

std::vector<KeyBackupEntry> read_key_backup(std::string_view text) {
  return read_json_text<std::vector<KeyBackupEntry>>(text);
}

}  // namespace redis_backup
}  // namespace quillmere
