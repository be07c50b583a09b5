#include "oracle/oracle_fixture.h"

namespace quillmere::testing {

OracleFakeClient::OracleFakeClient(const std::string& folder) {
  runtime = std::make_shared<OracleClientRuntime>();
  runtime->driver = driver;
  client_dir = dir.write_file(folder + "/libclntsh.so", "").parent_path().string();
}

OracleConnectParams OracleFakeClient::params() const {
  OracleConnectParams params;
  params.user = "scott";
  params.password = "tiger";
  params.connect_string = "//dbhost:1521/svc";
  params.client.client_dir = client_dir;
  params.client.client_major = 23;
  params.runtime = runtime;
  return params;
}

OracleWorkerHandle OracleFakeClient::spawn(std::shared_ptr<OracleStatementRegistry> registry) const {
  if (!registry) registry = std::make_shared<OracleStatementRegistry>();
  return spawn_oracle_worker(params(), std::move(registry));
}

FakeOracleStatementScript number_rows(const std::string& sql, int rows) {
  FakeOracleStatementScript script;
  script.sql = sql;
  script.columns = {{"N", {OracleType::Number}, false}};
  for (int i = 0; i < rows; ++i) script.rows.push_back({OracleValue(std::to_string(i))});
  return script;
}

}  // namespace quillmere::testing
