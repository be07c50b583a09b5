#include "domain/connections/connection_config_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "domain/connections/connection_forms_json.h"
#include "domain/connections/connection_json.h"
#include "support/json/json_read_error.h"

namespace quillmere {
namespace {

std::string read_error(const std::string& text) {
  try {
    connection_config_from_value(Json::parse(text));
  } catch (const JsonReadError& e) {
    return e.what();
  }
  return "";
}

TEST(ConnectionConfigJson, RoundTripsByteIdentical) {
  for (
      const char* text : {
          R"({"type":"sqlite"})",
          R"({"type":"postgresql","host":"db.local","port":5432,"database":"app","auth":{"type":"password","username":"u","password":"p"},"connectionPooling":{},"ssl":{"mode":"verify-ca","caCert":"/ca.pem"},"sshTunnel":{"enabled":true,"host":"bastion","port":22,"username":"me","authMethod":"agent","keepAliveInterval":30},"readonly":false,"options":{"z":1,"a":[1.5,null]},"credentialsNeedReentry":true})",
          R"({"type":"mongodb","connectionString":"mongodb://u:p@h/x","authSource":"admin","directConnection":true,"replicaSet":"rs0"})",
      }) {
    EXPECT_EQ(connection_config_to_json(connection_config_from_value(Json::parse(text))), text);
  }
}

TEST(ConnectionConfigJson, ReaderTexts) {
  struct Case {
    const char* input;
    const char* message;
  };
  const Case cases[] = {
      {R"({"host":"x"})", "missing field `type`"},
      {R"({"type":"sqlite","port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"type":"sqlite","port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"type":"sqlite","port":5432.5})", "invalid type: floating point `5432.5`, expected u16"},
      {R"({"type":"sqlite","port":"5432"})", "invalid type: string \"5432\", expected u16"},
      {R"({"type":"MySQL"})",
       "unknown variant `MySQL`, expected one of `postgresql`, `cockroachdb`, `redshift`, `mysql`, "
       "`mariadb`, "
       "`sqlite`, `mssql`, `oracle`, `redis`, `mongodb`, `cassandra`, `elasticsearch`, `clickhouse`, "
       "`neo4j`, "
       "`dynamodb`, `influxdb`"},
      {R"({"type":{"mysql":null,"x":null}})", "invalid length 2, expected map with a single key"},
      {R"({"type":"sqlite","auth":{"type":"password","hasPassword":null}})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"sqlite","sshTunnel":{"enabled":true,"port":22,"authMethod":"agent"}})",
       "missing field `host`"},
      {R"({"type":"sqlite","ssl":{"caCert":"a","clientCert":"b","clientKey":"c","clientKeyPassword":"d"}})",
       "missing field `mode`"},
      {R"({"type":"sqlite","ssl":{"mode":"strict"}})",
       "unknown variant `strict`, expected one of `disable`, `prefer`, `require`, `verify-ca`, "
       "`verify-full`"},
      {R"("sqlite")", "invalid type: string \"sqlite\", expected struct ConnectionConfig"},
      {R"(["sqlite",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 21, expected struct ConnectionConfig with 23 elements"},
      {R"(["sqlite",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,false,1])",
       "invalid length 24, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.input), c.message) << c.input;
}

TEST(ConnectionConfigJson, TextReaderRefusesRepeatedKeysWithPosition) {
  auto text_error = [](const char* text) -> std::string {
    try {
      parse_connection_config(text);
    } catch (const JsonReadError& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(text_error(R"({"type":"sqlite","type":"mysql"})"), "duplicate field `type` at line 1 column 23");
  EXPECT_EQ(text_error(R"({"type":"sqlite","port":70000})"),
            "invalid value: integer `70000`, expected u16 at line 1 column 29");
  EXPECT_EQ(text_error(R"({"type":"sqlite"})"), "");
}

TEST(ConnectionConfigJson, LenientShapes) {
  const auto config = connection_config_from_value(Json::parse(
      R"({"type":{"mysql":null},"port":null,"unknown":{"deep":[1,2]},"auth":{"type":"none","hasToken":false}})"));
  EXPECT_EQ(config.type, DatabaseType::Mysql);
  EXPECT_FALSE(config.port);
  EXPECT_EQ(connection_config_to_json(config), R"({"type":"mysql","auth":{"type":"none"}})");

  const auto array = connection_config_from_value(Json::parse(
      R"(["sqlite",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])"));
  EXPECT_EQ(connection_config_to_json(array), R"({"type":"sqlite"})");
}

TEST(ConnectionJson, WritesKeysInOrderAndLeavesAbsentOut) {
  Connection c;
  c.id = "c1";
  c.name = "Local";
  c.type = DatabaseType::Sqlite;
  c.config.type = DatabaseType::Sqlite;
  c.config.file_path = "/tmp/a.db";
  c.order_index = 100;
  c.created_at = *parse_utc_datetime("2024-05-01T12:00:00+00:00");
  c.updated_at = *parse_utc_datetime("2024-05-01 12:00:00.25");
  EXPECT_EQ(connection_to_value(c).dump(),
            R"({"id":"c1","name":"Local","type":"sqlite","config":{"type":"sqlite","filePath":"/tmp/a.db"},)"
            R"("favorite":false,"readOnly":false,"status":"inactive","orderIndex":100,)"
            R"("createdAt":"2024-05-01T12:00:00+00:00","updatedAt":"2024-05-01T12:00:00.250+00:00"})");
}

TEST(ConnectionJson, GroupNodeWritesEmptyConnectionsAndOptionalChildren) {
  ConnectionGroup g;
  g.id = "g";
  g.name = "Prod";
  g.order = 100;
  g.created_at = g.updated_at = *parse_utc_datetime("2024-05-01T12:00:00.000001+00:00");
  EXPECT_EQ(
      connection_group_to_value(g).dump(),
      R"({"id":"g","name":"Prod","expanded":false,"order":100,"createdAt":"2024-05-01T12:00:00.000001+00:00",)"
      R"("updatedAt":"2024-05-01T12:00:00.000001+00:00","connections":[]})");
  g.children.emplace();
  EXPECT_NE(connection_group_to_value(g).dump().find(R"("connections":[],"children":[])"), std::string::npos);
}

TEST(ConnectionForms, ArrayFormsHoldEveryField) {
  auto err = [](const char* text) -> std::string {
    try {
      read_json<ConnectionFormData>(Json::parse(text));
    } catch (const JsonReadError& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(err(R"(["n","sqlite",{"type":"sqlite"}])"),
            "invalid length 3, expected struct ConnectionFormData with 10 elements");
  EXPECT_EQ(err(R"(["n","sqlite",{"type":"sqlite"},null,null,null,null,null,null,null])"), "");
  EXPECT_EQ(err(R"({"name":"n","type":"sqlite"})"), "missing field `config`");
  const auto patch = read_json<ConnectionPatchData>(Json::parse(R"({"color":null,"tags":["a"]})"));
  EXPECT_FALSE(patch.color);
  ASSERT_TRUE(patch.tags);
  EXPECT_EQ(patch.tags->size(), 1u);
}

}  // namespace
}  // namespace quillmere
