#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "repositories/sqlite/storage.h"
#include "services/services.h"
#include "support/in_process_app.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

// The program's command set over real services on a freshly migrated application database in a
// temporary directory. Tests may replace members of `services_` before the first invocation.
class SettingsAppTest : public ::testing::Test {
 protected:
  SettingsAppTest();

  Json ok(const std::string& command, Json args = Json::object());
  Json failure(const std::string& command, Json args = Json::object());

  TempDir dir_;
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<services::Services> services_;
  InProcessApp app_;
};

}  // namespace quillmere::testing
