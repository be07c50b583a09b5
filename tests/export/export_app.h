#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/in_process_app.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

// The program's own wiring in process, with its data directory and the export files in a
// temporary folder, and helpers to drive the export commands and read their events.
class ExportApp : public ::testing::Test {
 protected:
  ExportApp();

  Answer invoke(const std::string& command, Json args) { return app_.invoke(command, std::move(args)); }
  Json ok(const std::string& command, Json args);
  // The error of a failed command.
  Json fail(const std::string& command, Json args);
  // Creates and connects a connection; answers its id.
  std::string connect(const Json& form);
  Json execute(const std::string& connection_id, const std::string& sql);

  // The payloads of the events of this name received so far.
  std::vector<Json> events(const std::string& name) const;
  // Waits (bounded) until an "export://progress" event satisfies `seen`.
  bool wait_for_progress(const std::function<bool(const Json&)>& seen) const;
  // Paths in the export folder, hidden staging files included.
  std::vector<std::string> files() const;
  std::string path(const std::string& name) const { return (out_ / name).string(); }

  TempDir dir_;
  std::filesystem::path out_;
  InProcessApp app_;
};

}  // namespace quillmere::testing
