#pragma once

#include <string_view>

namespace quillmere {

// QUILLMERE_ASSISTANT_DEBUG: on when set to anything but empty, "0" or "false" (any case). Read
// on every call, so a test can switch it.
bool assistant_debug_enabled();

// When the switch is on, one debug-level log line "assistant: {what}: {detail}" with the
// connection-string passwords of `detail` masked; nothing otherwise. Never throws.
void assistant_debug(std::string_view what, std::string_view detail);

}  // namespace quillmere
