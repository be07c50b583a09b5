#pragma once

#include <memory>
#include <string>
#include <vector>

#include "domain/connections/connection_config.h"
#include "oracle/oracle_fixture.h"
#include "providers/backup_restore/clients/oracle/provider.h"

namespace quillmere::testing {

inline constexpr char kOracleBackupUrl[] = "oracle://scott:tiger@dbhost:1521/svc";

// The Oracle backup engine on a scripted client, with a folder for its dumps.
struct OracleEngineFixture {
  OracleFakeClient client;
  TempDir files;
  OracleBackupEngine engine{std::make_shared<const std::filesystem::path>(client.dir.path()), client.runtime};
  ConnectionConfig connection;

  OracleEngineFixture();

  // Scripts a text query answering one VARCHAR2 column holding `values` (a none for NULL).
  void texts(const std::string& sql, const std::vector<std::optional<std::string>>& values);
  // Scripts a statement without a result set.
  void statement(const std::string& sql, std::optional<std::string> error = std::nullopt);
  // The statements the dump at `path` holds, in order.
  static std::vector<std::string> dump_statements(const std::filesystem::path& path);
  // The files in the dump folder.
  std::vector<std::string> file_names() const;
};

}  // namespace quillmere::testing
