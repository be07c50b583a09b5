/*
 * Starts the application through its real setup on a temporary data folder and wraps the browsing
 * commands for tests. The helpers connect and execute go through ok, so a command that fails is
 * reported with its name and reply. Execution-log entries are read back from the window's events,
 * with a bounded wait for those that arrive after a command has answered.
 */
#include "browsing_app.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/setup.h"

namespace quillmere::testing {

BrowsingApp::BrowsingApp() {
  // Both variables have to be set before setup runs, because it places its data directory by them.
  // They belong to the whole process, and each new fixture sets them again.
  setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  setenv("HOME", dir_.path().c_str(), 1);
  app::setup(app_.handle(), app_.runtime());
}

Json BrowsingApp::ok(const std::string& command, Json args) {
  const Answer answer = app_.invoke(command, std::move(args));
  // Records the failure but goes on, so the reply is still returned to the caller.
  EXPECT_TRUE(answer.ok) << command << ": " << answer.value.dump();
  return answer.value;
}

Json BrowsingApp::fail(const std::string& command, Json args) {
  const Answer answer = app_.invoke(command, std::move(args));
  EXPECT_FALSE(answer.ok) << command << ": " << answer.value.dump();
  return answer.value;
}

std::string BrowsingApp::connect(const Json& form) {
  const std::string id = ok("connections_create", {{"data", form}}).value("id", "");
  ok("connections_connect", {{"id", id}});
  return id;
}

std::string BrowsingApp::connect_sqlite(const std::string& path, bool read_only) {
  // The suffix gives the two connections to one file different names.
  Json form = {{"name", path + (read_only ? " (read-only)" : "")},
               {"type", "sqlite"},
               {"config", {{"type", "sqlite"}, {"filePath", path}}}};
  if (read_only) form["readOnly"] = true;
  return connect(form);
}

Json BrowsingApp::execute(const std::string& connection_id, const std::string& sql) {
  return ok("db_queries_execute", {{"connectionId", connection_id}, {"query", sql}});
}

std::vector<Json> BrowsingApp::execution_log() const {
  std::vector<Json> out;
  // The cast is there to reach window() from a const method; the events are only read.
  for (const RecordedEvent& event : const_cast<InProcessApp&>(app_).window().events()) {
    if (event.name == "execution-log") out.push_back(event.payload);
  }
  return out;
}

std::vector<Json> BrowsingApp::execution_log_reaching(std::size_t count) const {
  std::vector<Json> log = execution_log();
  // The loop's step reads the log again after each pause. At the deadline the shorter list is
  // returned, and the caller's own check reports what is missing.
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       log.size() < count && std::chrono::steady_clock::now() < deadline; log = execution_log()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return log;
}

std::vector<Json> BrowsingApp::column_of(const Json& result, const std::string& name) {
  std::vector<Json> out;
  const Json& columns = result.at("columns");
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Goes on after a match, so columns that share a name add their values one after the other. An
    // unknown name gives an empty list.
    if (columns[i].at("name") != name) continue;
    for (const Json& row : result.at("rows")) out.push_back(row.at(i));
  }
  return out;
}

}  // namespace quillmere::testing
