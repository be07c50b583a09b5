/*
 * Builds, by value, the JSON a test needs to reach a scripted TDS peer: the connection settings,
 * with the caller's port put in, and the statement rules with their canned results. Nothing is
 * shared between calls, so a test can change its copy freely.
 */
#include "support/tds_peer_connection_config.h"

#include <nlohmann/json.hpp>

namespace quillmere::testing {

Json tds_peer_connection_config(std::uint16_t port) {
  return {{"type", "mssql"},
          {"host", "127.0.0.1"},
          {"port", port},
          {"database", "qm"},
          {"ssl", {{"mode", "disable"}}},
          {"auth", {{"type", "password"}, {"username", "qm"}, {"password", "qmpass"}}}};
}

Json tds_peer_table_listing_rules() {
  // Each rule ties the start of a statement to its result sets. Row values match the columns by
  // position, three strings for three columns here. A lone row of two strings in this brace form
  // would become a JSON object instead of an array.
  return Json::array({{{"prefix", "SELECT s.name AS schema_name, t.name AS table_name"},
                       {"results",
                        {{{"columns",
                           {{{"name", "schema_name"}, {"type", "nvarchar(128)"}},
                            {{"name", "table_name"}, {"type", "nvarchar(128)"}},
                            {{"name", "type_desc"}, {"type", "nvarchar(60)"}}}},
                          {"rows", {{"dbo", "t", "USER_TABLE"}}}}}}},
                      {{"prefix", "SELECT ROUTINE_NAME, ROUTINE_TYPE FROM INFORMATION_SCHEMA.ROUTINES"},
                       {"results",
                        {{{"columns",
                           {{{"name", "ROUTINE_NAME"}, {"type", "nvarchar(128)"}},
                            {{"name", "ROUTINE_TYPE"}, {"type", "nvarchar(20)"}}}},
                          {"rows", Json::array()}}}}}});
}

}  // namespace quillmere::testing
