#pragma once

#include <cstddef>
#include <functional>

#include "providers/support/http/http_client.h"

namespace quillmere {

// http_fetch for the small answers of a web service: the body is read only when `wants_body`
// answers true for the status (otherwise the exchange ends at the head and the body stays empty),
// and a body longer than `max_body` bytes ends it with HttpError. Throws what http_send throws.
HttpResponse http_fetch_bounded(const HttpRequest& request, std::size_t max_body,
                                const std::function<bool(int status)>& wants_body);

}  // namespace quillmere
