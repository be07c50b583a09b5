#include "support/clickhouse_connection_config.h"

#include <nlohmann/json.hpp>
#include <regex>

namespace quillmere::testing {

std::optional<Json> clickhouse_connection_config(const std::string& url) {
  static const std::regex form(R"(http://([^:@/]+):([^@/]*)@([^:/]+):(\d+)/.*)");
  std::smatch parts;
  if (!std::regex_match(url, parts, form)) return std::nullopt;
  return Json{{"type", "clickhouse"},
              {"host", parts[3].str()},
              {"port", std::stoi(parts[4].str())},
              {"database", "default"},
              {"auth", {{"type", "password"}, {"username", parts[1].str()}, {"password", parts[2].str()}}}};
}

}  // namespace quillmere::testing
