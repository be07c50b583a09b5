#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "oracle/oracle_fixture.h"
#include "providers/database/oracle/oracle_provider.h"

namespace quillmere::testing {

// An Oracle provider on the scripted client, connected on request.
struct OracleProviderFixture {
  OracleFakeClient client;
  std::unique_ptr<OracleProvider> provider;

  ProviderConnectionConfig config;

  explicit OracleProviderFixture(bool read_only = false) {
    config.read_only = read_only;
    ProviderBuild build;
    build.database_type = DatabaseType::Oracle;
    build.config = config;
    build.driver_dir = client.client_dir;
    build.oracle_client_major = 23;
    provider = std::make_unique<OracleProvider>(std::move(build), client.runtime);
  }

  OracleProvider& connect() {
    provider->connect_with_config("oracle://scott:tiger@dbhost:1521/svc", config);
    return *provider;
  }

  FakeOracleDriver& driver() { return *client.driver; }

  // A result of VARCHAR2 columns, as the dictionary views give their names and flags; a cell
  // without a value is NULL.
  void answer(const std::string& sql, const std::vector<std::vector<std::optional<std::string>>>& rows,
              std::size_t columns = 0) {
    FakeOracleStatementScript script;
    script.sql = sql;
    const std::size_t width = columns ? columns : (rows.empty() ? 1 : rows.front().size());
    for (std::size_t i = 0; i < width; ++i) {
      script.columns.push_back({"C" + std::to_string(i), {OracleType::Varchar2}, true});
    }
    for (const auto& row : rows) {
      OracleRow values;
      for (const auto& cell : row) values.push_back(cell ? OracleValue(*cell) : OracleValue(OracleNull{}));
      script.rows.push_back(std::move(values));
    }
    driver().script(std::move(script));
  }

  // The statements the session executed, in order, without the worker's own probes.
  std::vector<std::string> statements() {
    std::vector<std::string> out;
    for (const auto& [sql, binds] : driver().executed()) {
      if (sql != "SELECT 1 FROM DUAL") out.push_back(sql);
    }
    return out;
  }

  // The binds of the last executed statement with this text.
  OracleBindList binds_of(const std::string& sql) {
    OracleBindList found;
    for (const auto& [text, binds] : driver().executed()) {
      if (text == sql) found = binds;
    }
    return found;
  }
};

inline OracleBindValue bound_text(const char* text) { return OracleBindText{text}; }

}  // namespace quillmere::testing
