#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "domain/database/provider_handle.h"
#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

// A SQLite provider built by the factory on a fresh database file in a temporary directory.
class SqliteTest : public ::testing::Test {
 protected:
  SqliteTest();

  // A provider on the same file, as another connection (another program) would open it.
  ProviderHandle open_second() const;
  // The connection string of the file: "sqlite://" and its path.
  std::string connection_string() const;

  // Shorthands for statements run on `handle`, locked for the call.
  QueryResult read(const std::string& sql, ParamList params = {}) const;
  std::uint64_t write(const std::string& sql, ParamList params = {}) const;

  TempDir dir_;
  std::filesystem::path path_;
  ProviderHandle handle;
};

}  // namespace quillmere::testing
