/*
 * Implements the fixture that talks to the running program in two ways: commands through the
 * session, and SQL straight into its database file. The constructor waits for a first reply, so
 * sql() finds the tables in place.
 */
#include "saved_queries/app_session.h"

#include "repositories/sqlite/storage.h"

namespace quillmere::testing {

AppSession::AppSession() {
  // The first reply means setup has created and migrated the database.
  const Json version = session_.request("app_get_version", Json::object());
  EXPECT_TRUE(version.contains("ok")) << version.dump();
}

Json AppSession::ok(const std::string& command, const Json& args) {
  const Json reply = session_.request(command, args);
  EXPECT_TRUE(reply.contains("ok")) << command << ": " << reply.dump();
  // A reply of the wrong kind is recorded as a failure but does not stop the test; the caller then
  // gets null and goes on.
  return reply.value("ok", Json());
}

Json AppSession::err(const std::string& command, const Json& args) {
  const Json reply = session_.request(command, args);
  EXPECT_TRUE(reply.contains("err")) << command << ": " << reply.dump();
  return reply.value("err", Json());
}

void AppSession::sql(const std::string& statements) {
  // Opens the database file separately from the program, for this one call.
  auto storage = Storage::open(session_.data_dir() / "quillmere.db");
  storage->lock().execute_batch(statements);
}

void AppSession::add_connection(const std::string& id) {
  sql("INSERT INTO connections (id, name, database_type, config, created_at, updated_at) VALUES ('" + id +
      "', '" + id + "', 'sqlite', '{}', 't', 't')");
}

std::size_t AppSession::event_count(const std::string& name) const {
  std::size_t count = 0;
  for (const Json& event : session_.events()) count += event["event"] == name ? 1 : 0;
  return count;
}

}  // namespace quillmere::testing
