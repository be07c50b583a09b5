/*
 * Reads two stored settings and turns them into a logger level and a request-line limit. The level
 * takes effect directly on spdlog's global state, while the limit travels back in the returned
 * struct. A missing setting is passed over silently, an unusable value is logged, and an AppError
 * from a read ends in the default limit, so start-up goes on.
 */
#include "app/startup_settings.h"

#include <spdlog/spdlog.h>

#include <array>
#include <string>
#include <utility>

#include "host/transports.h"
#include "repositories/settings/settings_lookup.h"
#include "support/error/app_error.h"

namespace quillmere::app {
namespace {

// spdlog's own reader answers "off" for a name it does not know, which would silence the log.
void apply_logging_level(Storage& storage) {
  static constexpr std::array<std::pair<std::string_view, spdlog::level::level_enum>, 8> kLevels{{
      {"trace", spdlog::level::trace},
      {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},
      {"warning", spdlog::level::warn},
      {"error", spdlog::level::err},
      {"critical", spdlog::level::critical},
      {"off", spdlog::level::off},
  }};
  const auto setting = settings_get_value(storage, "logging.level");
  if (!setting) return;
  // The match is exact and case-sensitive: "warn" and "warning" both give warn, while "Info"
  // matches nothing and leaves the level as it was.
  for (const auto& [name, level] : kLevels) {
    if (setting->value == name) {
      spdlog::set_level(level);
      return;
    }
  }
  spdlog::warn("setting logging.level: \"{}\" is not a log level; logging at info", setting->value);
}

std::size_t max_request_line_bytes(Storage& storage) {
  const auto setting = settings_get_value(storage, "protocol.max_request_line_bytes");
  if (!setting) return host::kDefaultMaxRequestLineBytes;
  const auto bytes = setting_as_unsigned(setting->value);
  // Zero is refused just like text that gives no number, so "0" yields the default.
  if (!bytes || *bytes == 0) {
    spdlog::warn("setting protocol.max_request_line_bytes: \"{}\" is not a positive byte count; using {}",
                 setting->value, host::kDefaultMaxRequestLineBytes);
    return host::kDefaultMaxRequestLineBytes;
  }
  return static_cast<std::size_t>(*bytes);
}

}  // namespace

StartupSettings apply_startup_settings(Storage& storage) {
  try {
    // The level goes first, so it stays applied even if reading the limit then throws.
    apply_logging_level(storage);
    return StartupSettings{max_request_line_bytes(storage)};
  } catch (const AppError& e) {
    spdlog::warn("start-up settings unreadable, using the defaults: {}", e.what());
    return StartupSettings{host::kDefaultMaxRequestLineBytes};
  }
}

}  // namespace quillmere::app
