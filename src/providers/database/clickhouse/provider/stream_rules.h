#pragma once

#include <string_view>

#include "providers/database/clickhouse/provider/http.h"

namespace quillmere {

// The settings of a streamed read: errors stay plain text after the rows, the statement stays
// read-only, and a server that honours it stops the query when the client goes away.
const ClickHouseSettings& stream_settings();

// The statement must not be streamed: it names its own output format (a FORMAT clause at the top
// level), names one of the stream settings, or cannot be read into tokens.
bool stream_fallback_wanted(std::string_view sql);

// A non-2xx body that refuses one of the stream settings (read-only mode, a setting constraint or
// an unknown setting), in the "Code: N." form and in the older "Code: N, e.displayText() = " form.
bool settings_refused(std::string_view body);

}  // namespace quillmere
