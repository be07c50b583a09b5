#pragma once

#include <optional>
#include <string_view>

#include "domain/ai/ai_provider.h"
#include "providers/ai/line_reader.h"
#include "providers/support/http/http_client.h"

namespace quillmere {

// Sends a streaming request and hands each line of a successful answer to `on_line` (see
// LineReader) until it returns false or the body ends; a last line without a line feed is dropped.
// Abandoned when `cancelled` answers true. Throws AppError AI_005: the HTTP client's text for a
// transport failure (before or during the body), "Stream request failed: {}" with the body of an
// answer outside 200-299, or what `on_line` threw.
StreamEnd stream_lines(const HttpRequest& request, const StreamCancelled& cancelled,
                       const LineReader::OnLine& on_line);

// The payload of a server-sent-events data line: the text after "data: " (with exactly that one
// blank), trimmed. None for every other line: empty lines, comments, "event:" lines, "data:"
// followed directly by the payload.
std::optional<std::string_view> sse_data(std::string_view line);

}  // namespace quillmere
