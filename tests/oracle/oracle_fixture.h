#pragma once

#include <memory>
#include <string>

#include "providers/database/oracle/oracle_worker.h"
#include "support/fake_oracle_driver.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

// A client runtime on a scripted client, and a client folder that holds the library file.
struct OracleFakeClient {
  std::shared_ptr<FakeOracleDriver> driver = std::make_shared<FakeOracleDriver>();
  std::shared_ptr<OracleClientRuntime> runtime;
  TempDir dir;
  std::string client_dir;

  // `folder` names the client folder inside the temporary directory.
  explicit OracleFakeClient(const std::string& folder = "oracle-instantclient-23");

  OracleConnectParams params() const;
  // A worker on a fresh registry (or the given one).
  OracleWorkerHandle spawn(std::shared_ptr<OracleStatementRegistry> registry = nullptr) const;
};

// A one-column NUMBER result of the given row texts.
FakeOracleStatementScript number_rows(const std::string& sql, int rows);

}  // namespace quillmere::testing
