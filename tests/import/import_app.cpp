#include "import_app.h"

#include <nlohmann/json.hpp>
#include <regex>

#include "support/test_servers.h"

namespace quillmere::testing {

std::string ImportApp::file(const std::string& name, const std::string& content) {
  return dir_.write_file(name, content).string();
}

Json ImportApp::config(const std::string& connection_id, const std::string& table, const std::string& path,
                       const std::string& format, Json options) {
  return {{"connectionId", connection_id},
          {"tableName", table},
          {"filePath", path},
          {"format", format},
          {"options", std::move(options)}};
}

std::vector<Json> ImportApp::progress() const {
  std::vector<Json> out;
  for (const RecordedEvent& event : const_cast<InProcessApp&>(app_).window().events()) {
    if (event.name == "import://progress") out.push_back(event.payload);
  }
  return out;
}

std::string ImportApp::numbered_csv(int rows) {
  std::string text = "id,name\n";
  for (int i = 1; i <= rows; ++i) text += std::to_string(i) + ",name " + std::to_string(i) + "\n";
  return text;
}

Json ImportApp::mariadb_form(const std::string& name) {
  const auto url = test_server_variable("QM_TEST_MYSQL_URL");
  const auto ca = test_server_variable("QM_TEST_MYSQL_CA");
  std::smatch parts;
  const std::regex shape(R"(mysql://([^:@/]+):([^@/]*)@([^:/]+):(\d+)/([^?]+).*)");
  if (!url || !ca || !std::regex_match(*url, parts, shape)) return nullptr;
  return {{"name", name},
          {"type", "mariadb"},
          {"config",
           {{"type", "mariadb"},
            {"host", parts[3].str()},
            {"port", std::stoi(parts[4].str())},
            {"database", parts[5].str()},
            {"ssl", {{"mode", "verify-full"}, {"caCert", *ca}}},
            {"auth", {{"type", "password"}, {"username", parts[1].str()}, {"password", parts[2].str()}}}}}};
}

}  // namespace quillmere::testing
