#include "providers/ai/stream_lines.h"

#include <fmt/format.h>

#include "providers/ai/ai_http.h"
#include "providers/ai/ai_secret_mask.h"
#include "support/sql/unicode_whitespace.h"
#include "support/text/utf8_lossy.h"

namespace quillmere {
namespace {

// Thrown from the body handler to end the transfer once the reader is done or the error body
// is long enough.
struct StopReading {};

}  // namespace

StreamEnd stream_lines(const HttpRequest& request, const StreamCancelled& cancelled,
                       const LineReader::OnLine& on_line) {
  const std::vector<std::string> secrets = request_secrets(request);
  // A service's error inside the stream (an error event or member) may echo the key too.
  const LineReader::OnLine masked_line = [&](std::string_view line) {
    try {
      return on_line(line);
    } catch (AppError& e) {
      e.replace_message(mask_ai_secrets(e.message(), secrets));
      throw;
    }
  };
  LineReader reader;
  bool refused = false;
  std::string refusal;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpResponseHead& head) { refused = !head.is_success(); };
  handlers.on_chunk = [&](std::string_view chunk) {
    if (refused) {
      refusal.append(chunk.substr(0, kAiErrorBodyLimit - refusal.size()));
      if (refusal.size() >= kAiErrorBodyLimit) throw StopReading{};
      return;
    }
    if (!reader.feed(chunk, masked_line)) throw StopReading{};
  };
  handlers.cancelled = cancelled;
  try {
    const HttpResponseHead head = http_send(request, handlers);
    refused = !head.is_success();
  } catch (const StopReading&) {
  } catch (const HttpCancelled&) {
    return StreamEnd::Abandoned;
  } catch (const HttpError& e) {
    // A refusal whose body broke off still reports the refusal.
    if (!refused) throw AppError(AppErrorKind::AI_005, mask_ai_secrets(e.what(), secrets));
  }
  if (refused)
    throw AppError(AppErrorKind::AI_005,
                   fmt::format("Stream request failed: {}", mask_ai_secrets(utf8_lossy(refusal), secrets)));
  return StreamEnd::Completed;
}

std::optional<std::string_view> sse_data(std::string_view line) {
  if (line.rfind("data: ", 0) != 0) return std::nullopt;
  return trim_unicode_whitespace(line.substr(6));
}

}  // namespace quillmere
