#include "support/mariadb_connection_config.h"

#include <nlohmann/json.hpp>
#include <regex>

namespace quillmere::testing {

std::optional<Json> mariadb_connection_config(const std::string& url, const std::string& ca) {
  static const std::regex form(R"(mysql://([^:@/]+):([^@/]*)@([^:/]+):(\d+)/([^?]+).*)");
  std::smatch parts;
  if (!std::regex_match(url, parts, form)) return std::nullopt;
  return Json{{"type", "mariadb"},
              {"host", parts[3].str()},
              {"port", std::stoi(parts[4].str())},
              {"database", parts[5].str()},
              {"ssl", {{"mode", "verify-full"}, {"caCert", ca}}},
              {"auth", {{"type", "password"}, {"username", parts[1].str()}, {"password", parts[2].str()}}}};
}

}  // namespace quillmere::testing
