#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace quillmere {

// The built-in value of every known setting, in the order the reset writes them. The first thirteen
// are the rows the user_settings migration seeds.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kSettingsDefaults{{
    {"pool.lease_duration_ms", "3600000"},
    {"pool.ping_timeout_secs", "10"},
    {"pool.heartbeat_interval_secs", "30"},
    {"session.cleanup_interval_secs", "600"},
    {"session.inactivity_threshold_secs", "1800"},
    {"reconnect.max_attempts", "5"},
    {"reconnect.initial_delay_ms", "1000"},
    {"reconnect.max_delay_ms", "30000"},
    {"reconnect.backoff_multiplier", "2.0"},
    {"logging.level", "info"},
    {"logging.show_elapsed_time", "true"},
    {"logging.show_file", "false"},
    {"logging.show_line_number", "true"},
    {"auto_limit.enabled", "true"},
    {"auto_limit.limit", "500"},
    {"export.chunk_size", "1000"},
    {"open_table.streaming_enabled", "true"},
}};

}  // namespace quillmere
