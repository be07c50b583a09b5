#include "host/request_line.h"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/top_level_members.h"
#include "support/json/json_read_error.h"
#include "support/json/json_text_parser.h"
#include "support/text/utf8_lossy.h"

namespace quillmere::host {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

std::optional<Json> request_id(const Json& request) {
  auto it = request.find("id");
  if (it == request.end()) return Json(nullptr);
  if (!it->is_number_integer() && !it->is_string() && !it->is_null()) return std::nullopt;
  return *it;
}

// A member's value as JSON, or none when its text is no whole JSON value.
std::optional<Json> member_value(const std::map<std::string, std::string_view>& members,
                                 const std::string& name) {
  const auto it = members.find(name);
  if (it == members.end()) return std::nullopt;
  Json value = Json::parse(it->second.begin(), it->second.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The id a lenient read found, or null when it held bytes that are not UTF-8: the caller could
// not match a repaired id with the one it sent.
Json readable_id(const std::map<std::string, std::string_view>& members, bool repaired) {
  const auto value = member_value(members, "id");
  if (!value || !(value->is_number_integer() || value->is_string())) return nullptr;
  if (repaired && value->is_string() &&
      value->get_ref<const std::string&>().find(kReplacement) != std::string::npos) {
    return nullptr;
  }
  return *value;
}

std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

// The line with each escaped lone surrogate ("\ud800" without its partner) written as an escaped
// U+FFFD, which every reader takes. Backslashes only occur inside strings in JSON, so an escape is
// recognised wherever one starts.
std::string lossy_surrogate_escapes(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 >= line.size()) {
      out += line[i];
      continue;
    }
    const auto unit = line[i + 1] == 'u' ? hex4(line, i + 2) : std::nullopt;
    if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
      out.append(line.substr(i, 2));
      ++i;
      continue;
    }
    const auto low = *unit <= 0xDBFF && i + 8 <= line.size() && line.substr(i + 6, 2) == "\\u"
                         ? hex4(line, i + 8)
                         : std::nullopt;
    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
      out.append(line.substr(i, 12));
      i += 11;
    } else {
      out += "\\ufffd";
      i += 5;
    }
  }
  return out;
}

// The answer to a line the strict reader refused. A fault inside one argument is that argument's,
// in the framework's invalid-argument text; the id and command are then taken from a scan of the
// line's top-level members, which parses no other value (so a number out of range or a fault deep
// inside an argument cannot hide them) and reads bytes that are not UTF-8 and escaped lone
// surrogates as U+FFFD, so the reply still reaches its caller. Nothing of the line reaches a
// handler.
RequestLineError refused_line(std::string_view line, const std::string& reason,
                              const std::vector<std::string>& fault_path) {
  const std::string readable = lossy_surrogate_escapes(utf8_lossy(line));
  const auto members = scan_top_level_members(readable, {"id", "cmd"});
  Json id = readable_id(members, readable != line);
  const auto cmd = member_value(members, "cmd");
  if (fault_path.size() < 2 || fault_path[0] != "args" || !cmd || !cmd->is_string()) {
    return RequestLineError{std::move(id), reason};
  }
  return RequestLineError{std::move(id), "invalid args `" + fault_path[1] + "` for command `" +
                                             cmd->get<std::string>() + "`: " + reason};
}

}  // namespace

std::string_view without_byte_order_mark(std::string_view line) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) line.remove_prefix(kByteOrderMark.size());
  return line;
}

std::variant<RequestLine, RequestLineError> parse_request_line(std::string_view line) {
  line = without_byte_order_mark(line);
  // The strict reader: a repeated key is refused rather than the last one winning, and nesting is
  // bounded, so no handler ever copies or walks an unbounded depth. An integer past 64 bits keeps
  // its digits for the commands that bind row values (api/command_args.h).
  Json value;
  std::vector<std::string> fault_path;
  try {
    value = parse_json_text_value(line, {}, &fault_path, /*exact_long_integers=*/true);
  } catch (const JsonReadError& e) {
    return refused_line(line, e.what(), fault_path);
  }
  if (!value.is_object()) return RequestLineError{nullptr, "request must be a JSON object"};
  std::optional<Json> id = request_id(value);
  if (!id) return RequestLineError{nullptr, "request \"id\" must be a number or a string"};
  auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string()) {
    return RequestLineError{*id, "request needs \"cmd\", the command name as a string"};
  }
  Json args = Json::object();
  if (auto it = value.find("args"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return RequestLineError{*id, "request \"args\" must be a JSON object"};
    args = std::move(*it);
  }
  return RequestLine{std::move(*id), cmd->get<std::string>(), std::move(args)};
}

RequestLineError oversized_request_line(std::string_view prefix, std::size_t size, std::size_t limit) {
  prefix = without_byte_order_mark(prefix);
  const std::string readable = lossy_surrogate_escapes(utf8_lossy(prefix));
  return RequestLineError{readable_id(scan_top_level_members(readable, {"id"}), readable != prefix),
                          fmt::format("request line of {} bytes is over the limit of {} bytes", size, limit)};
}

}  // namespace quillmere::host
