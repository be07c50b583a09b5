#pragma once

#include <string>
#include <vector>

#include "providers/support/http/http_client.h"

namespace quillmere {

// The secrets a request to an AI service carries: the values of its headers (Authorization
// without its scheme word; all but the media types of Content-Type and Accept) and of key-like
// URL parameters ("key", "api_key", "access_token").
std::vector<std::string> request_secrets(const HttpRequest& request);

// `text` with each of `secrets`, and anything shaped like a well-known API key or token (sk-…,
// AIza…, gh?_…), replaced by "***": a service that echoes the key in its error body must not put
// it in a reply or an event.
std::string mask_ai_secrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace quillmere
