#include "host/request_line.h"

#include <nlohmann/json.hpp>

namespace quillmere::host {

std::variant<RequestLine, RequestLineError> parse_request_line(std::string_view line) {
  Json value = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return RequestLineError{nullptr, "request is not valid JSON"};
  if (!value.is_object()) return RequestLineError{nullptr, "request must be a JSON object"};
  Json id = nullptr;
  if (auto it = value.find("id"); it != value.end()) {
    if (!it->is_number_integer() && !it->is_string() && !it->is_null()) {
      return RequestLineError{nullptr, "request \"id\" must be a number or a string"};
    }
    id = *it;
  }
  auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string()) {
    return RequestLineError{id, "request needs \"cmd\", the command name as a string"};
  }
  Json args = Json::object();
  if (auto it = value.find("args"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return RequestLineError{id, "request \"args\" must be a JSON object"};
    args = std::move(*it);
  }
  return RequestLine{std::move(id), cmd->get<std::string>(), std::move(args)};
}

}  // namespace quillmere::host
