#include "oracle/oracle_backup_engine_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "providers/backup_restore/clients/oracle/dump_frame.h"

namespace quillmere::testing {

OracleEngineFixture::OracleEngineFixture() {
  connection.type = DatabaseType::Oracle;
  connection.options = Json{{"oracleInstantClientDir", client.client_dir}};
}

void OracleEngineFixture::texts(const std::string& sql,
                                const std::vector<std::optional<std::string>>& values) {
  FakeOracleStatementScript script;
  script.sql = sql;
  script.columns = {{"VALUE", {OracleType::Varchar2, 4000}, true}};
  for (const auto& value : values) {
    script.rows.push_back({value ? OracleValue(*value) : OracleValue(OracleNull{})});
  }
  client.driver->script(std::move(script));
}

void OracleEngineFixture::statement(const std::string& sql, std::optional<std::string> error) {
  FakeOracleStatementScript script;
  script.sql = sql;
  script.execute_error = std::move(error);
  client.driver->script(std::move(script));
}

std::vector<std::string> OracleEngineFixture::dump_statements(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  const DumpFrames frames = parse_dump_frames(content.str());
  EXPECT_FALSE(frames.error) << *frames.error;
  return frames.statements;
}

std::vector<std::string> OracleEngineFixture::file_names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(files.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quillmere::testing
