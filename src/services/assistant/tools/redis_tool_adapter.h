#pragma once

#include <memory>

#include "services/assistant/tools/tool_ports.h"

namespace quillmere {

class DatabaseService;

// The Redis port over the key scan and the key reader of the Redis commands.
class RedisToolAdapter final : public RedisToolPort {
 public:
  explicit RedisToolAdapter(std::shared_ptr<DatabaseService> database) : database_(std::move(database)) {}

  KeyScanPage list_keys(const std::string& conn, const std::optional<std::string>& database,
                        const std::string& pattern, const std::optional<std::string>& cursor,
                        std::uint32_t count) const override;
  KeyValue read_key(const std::string& conn, const std::optional<std::string>& database,
                    const std::string& key) const override;

 private:
  std::shared_ptr<DatabaseService> database_;
};

// A decimal cursor with one optional leading "+"; none for anything else (a fresh scan).
std::optional<std::uint64_t> parse_scan_cursor(const std::optional<std::string>& cursor);

}  // namespace quillmere
