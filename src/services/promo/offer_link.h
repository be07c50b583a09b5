#pragma once

#include <string_view>

namespace quillmere {

// True when `url` parses as a URL by the WHATWG rules (white space and control characters around
// it and tabs and line breaks inside it ignored, "\" read as "/"), its scheme is https in any
// letter case, and its host, after percent-decoding and the mapping of international names to
// ASCII with lower-casing, is `site_host` exactly: a subdomain, a trailing dot or an address does
// not match. User information, port, path, query and fragment decide nothing, but a port must be
// valid for the URL to parse.
bool offer_link_on_site(std::string_view url, std::string_view site_host);

}  // namespace quillmere
