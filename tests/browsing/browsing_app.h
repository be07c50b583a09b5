#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/in_process_app.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

// The program's own wiring (setup: application database, services, the pool with the event
// emitter) in process, with its data directory in a temporary folder, and helpers to drive the
// browsing commands and read their execution-log events.
class BrowsingApp : public ::testing::Test {
 protected:
  BrowsingApp();

  Json ok(const std::string& command, Json args);
  // The error object of a failed command.
  Json fail(const std::string& command, Json args);

  // Creates and connects a connection; answers its id.
  std::string connect(const Json& form);
  std::string connect_sqlite(const std::string& path, bool read_only = false);
  // Runs one statement through the execute path.
  Json execute(const std::string& connection_id, const std::string& sql);

  // The "execution-log" payloads received so far.
  std::vector<Json> execution_log() const;
  // The payloads once there are at least `count` (a page's entry is logged after its answer), or
  // what there is after ten seconds.
  std::vector<Json> execution_log_reaching(std::size_t count) const;
  // The values of one column of a result, by column name.
  static std::vector<Json> column_of(const Json& result, const std::string& name);

  TempDir dir_;
  InProcessApp app_;
};

}  // namespace quillmere::testing
