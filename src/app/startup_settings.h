#pragma once

#include <cstddef>

namespace quillmere {
class Storage;
}

namespace quillmere::app {

// What the program reads of the user's settings once, at start-up.
struct StartupSettings {
  // "protocol.max_request_line_bytes": the longest request line served.
  std::size_t max_request_line_bytes;
};

// Applies "logging.level" (trace, debug, info, warn, error, critical or off) to the logger and
// reads the settings of StartupSettings. A value that cannot be read keeps its default, with a
// warning naming it.
StartupSettings apply_startup_settings(Storage& storage);

}  // namespace quillmere::app
