#include "support/pg_session_connection.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/pg_connection_config.h"

namespace quillmere::testing {

PgSessionConnection::PgSessionConnection(QuillmereSession& session, const std::string& url)
    : session_(session) {
  const std::optional<Json> config = pg_connection_config(url);
  if (!config) {
    ADD_FAILURE() << "not a PostgreSQL URL of the form user:password@host:port/database: " << url;
    return;
  }
  const Json created = session_.request(
      "connections_create", {{"data", {{"name", "pg"}, {"type", "postgresql"}, {"config", *config}}}});
  if (!created.contains("ok")) {
    ADD_FAILURE() << created.dump();
    return;
  }
  const std::string id = created["ok"].value("id", "");
  const Json connected = session_.request("connections_connect", {{"id", id}});
  if (connected.value("ok", Json("missing")) != nullptr) {
    ADD_FAILURE() << connected.dump();
    return;
  }
  id_ = id;
}

Json PgSessionConnection::run(const std::string& sql) {
  const Json reply = session_.request("db_queries_execute", {{"connectionId", id_}, {"query", sql}});
  EXPECT_TRUE(reply.contains("ok")) << sql << ": " << reply.dump();
  return reply.value("ok", Json());
}

}  // namespace quillmere::testing
