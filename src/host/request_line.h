#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/json/json.h"

namespace quillmere::host {

// One request of the JSON-lines transport: {"id":1,"cmd":"app_get_version","args":{}}.
struct RequestLine {
  Json id;  // echoed back as given (number or string); null when absent
  std::string command;
  Json args;  // an object; absent "args" reads as {}
};

// Why a line is not a request; `id` is the request's id when the line got that far.
struct RequestLineError {
  Json id;
  std::string message;
};

// The line without a leading UTF-8 byte-order mark (EF BB BF), which JSON readers skip.
std::string_view without_byte_order_mark(std::string_view line);

// A leading byte-order mark is skipped, as JSON readers do.
std::variant<RequestLine, RequestLineError> parse_request_line(std::string_view line);

// The answer to a line of `size` bytes over `limit`, of which `prefix` is the start: refused
// before any parse, to the id the prefix's top-level members tell (a leading byte-order mark
// skipped).
RequestLineError oversized_request_line(std::string_view prefix, std::size_t size, std::size_t limit);

}  // namespace quillmere::host
