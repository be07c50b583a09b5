/*
 * Gives an export test the program running in process, with its data and output under one
 * temporary folder. Commands go through ok or fail, which record a mismatch without ending the
 * test and still return the answer's value. connect and execute build on ok, while the remaining
 * helpers look at the events and files the commands left behind.
 */
#include "export_app.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/setup.h"

namespace quillmere::testing {

ExportApp::ExportApp() : out_(dir_.path() / "out") {
  std::filesystem::create_directories(out_);
  // These change the environment of the whole test process, and come before setup so that paths it
  // takes from them fall inside the temporary folder.
  setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  setenv("HOME", dir_.path().c_str(), 1);
  app::setup(app_.handle(), app_.runtime());
}

Json ExportApp::ok(const std::string& command, Json args) {
  const Answer answer = app_.invoke(command, std::move(args));
  EXPECT_TRUE(answer.ok) << command << ": " << answer.value.dump();
  return answer.value;
}

Json ExportApp::fail(const std::string& command, Json args) {
  const Answer answer = app_.invoke(command, std::move(args));
  EXPECT_FALSE(answer.ok) << command << ": " << answer.value.dump();
  return answer.value;
}

std::string ExportApp::connect(const Json& form) {
  const std::string id = ok("connections_create", {{"data", form}}).value("id", "");
  ok("connections_connect", {{"id", id}});
  return id;
}

Json ExportApp::execute(const std::string& connection_id, const std::string& sql) {
  return ok("db_queries_execute", {{"connectionId", connection_id}, {"query", sql}});
}

std::vector<Json> ExportApp::events(const std::string& name) const {
  std::vector<Json> out;
  for (const RecordedEvent& event : const_cast<InProcessApp&>(app_).window().events()) {
    if (event.name == name) out.push_back(event.payload);
  }
  return out;
}

bool ExportApp::wait_for_progress(const std::function<bool(const Json&)>& seen) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each round reads the full list again, so an event recorded before this call counts too.
    const std::vector<Json> progress = events("export://progress");
    if (std::any_of(progress.begin(), progress.end(), seen)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<std::string> ExportApp::files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(out_))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quillmere::testing
