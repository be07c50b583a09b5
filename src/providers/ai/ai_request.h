#pragma once

#include <string>
#include <vector>

#include "providers/support/http/http_client.h"

namespace quillmere {

// A request of an AI client: method, URL and its own headers, followed by the client's default
// headers except those whose name (compared without case) the request already sets. Redirects are
// not followed.
HttpRequest ai_request(std::string method, std::string url, std::vector<HttpHeader> headers,
                       const std::vector<HttpHeader>& defaults = {});

// "Request failed (404 Not Found): body" and its kin: the prefix, the status text, the body.
std::string status_message(std::string_view prefix, int status, std::string_view body);

}  // namespace quillmere
