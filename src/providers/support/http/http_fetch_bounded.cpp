/*
 * Runs one exchange through http_send and gathers its callbacks into a response, using a private
 * exception to stop at the head when the caller declines the body.
 */
#include "providers/support/http/http_fetch_bounded.h"

#include <fmt/format.h>

namespace quillmere {
namespace {

// Thrown by the head handler to end an exchange whose body nobody reads.
struct HeadIsEnough {};

}  // namespace

HttpResponse http_fetch_bounded(const HttpRequest& request, std::size_t max_body,
                                const std::function<bool(int status)>& wants_body) {
  HttpResponse response;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpResponseHead& head) {
    response.head = head;
    if (!wants_body(head.status)) throw HeadIsEnough{};
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // The body never exceeds max_body, so the subtraction cannot wrap: with a limit of 10 and 8
    // bytes held, a 3-byte chunk is refused before it is appended.
    if (chunk.size() > max_body - response.body.size()) {
      throw HttpError(fmt::format("The answer is longer than {} bytes", max_body), true);
    }
    response.body.append(chunk);
  };
  try {
    response.head = http_send(request, handlers);
  } catch (const HeadIsEnough&) {
  }
  return response;
}

}  // namespace quillmere
