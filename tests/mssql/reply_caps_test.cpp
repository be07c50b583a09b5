#include <gtest/gtest.h>

#include "domain/database/query_result.h"
#include "mssql/mssql_peer_fixture.h"
#include "support/error/app_error.h"

using namespace quillmere;
using nlohmann::json;

namespace {

json many_rows(std::size_t count) {
  json rows = json::array();
  for (std::size_t i = 0; i < count; ++i) rows.push_back({static_cast<int>(i), std::string(100, 'y')});
  return rows;
}

// A value or a result past the connection's caps is refused naming the cap, on the read, page and
// stream paths, before the rest of the reply is taken in; what fits is read whole, and the next
// statement runs.
TEST(MssqlReplyCaps, AReplyOverACapIsRefusedNamingIt) {
  const json wide_columns = {{{"name", "n"}, {"type", "int"}}, {{"name", "t"}, {"type", "nvarchar(100)"}}};
  MssqlPeerFixture f(
      json{{"rules",
            {rule("SELECT big", {{"results",
                                  {{{"columns", {{{"name", "v"}, {"type", "nvarchar(max)"}}}},
                                    {"rows", {{std::string(1001, 'x')}}},
                                    {"plp_chunk", 400}}}}}),
             rule("SELECT fits", {{"results",
                                   {{{"columns", {{{"name", "v"}, {"type", "varbinary(max)"}}}},
                                     {"rows", {{std::string(2000, 'a')}}}}}}}),
             rule("SELECT many", {{"results", {{{"columns", wide_columns}, {"rows", many_rows(500)}}}}}),
             rule("SELECT some", {{"results", {{{"columns", wide_columns}, {"rows", many_rows(100)}}}}})}}});
  ProviderConnectionConfig config;
  config.max_value_bytes = 1000;
  config.max_result_bytes = 32 * 1024;
  auto p = f.connect(config);
  const std::string value_error =
      "A SQL Server value is larger than the connection's value cap (1000 bytes): select a part of it "
      "(SUBSTRING), or raise maxValueBytes in the connection's options";
  const std::string result_error =
      "The SQL Server result is larger than the connection's result cap (32768 bytes): select fewer rows or "
      "columns, or raise maxResultBytes in the connection's options";
  struct Case {
    const char* sql;
    const std::string* error;
  };
  const Case cases[] = {{"SELECT big", &value_error},
                        {"SELECT fits", nullptr},
                        {"SELECT many", &result_error},
                        {"SELECT some", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::function<void()> paths[] = {
        [&] { p->execute_read(c.sql, {}); },
        [&] { p->execute_read_tracked(QueryId("q"), c.sql, {}); },
        [&] {
          p->execute_read_streaming(
              c.sql, {}, 1000, [](QueryResult) {}, std::nullopt);
        },
    };
    for (const auto& path : paths) {
      try {
        path();
        EXPECT_EQ(c.error, nullptr) << "no error";
      } catch (const AppError& e) {
        ASSERT_NE(c.error, nullptr) << e.message();
        EXPECT_EQ(e.code(), "QUERY_001");
        EXPECT_EQ(e.message(), *c.error);
      }
      EXPECT_EQ(p->execute_read("SELECT 1", {}).rows.cell_json(0, 0), 1);
    }
  }
  // Streamed, the cap holds for each page: small pages of a large result pass.
  std::size_t rows = 0;
  p->execute_read_streaming(
      "SELECT many", {}, 50, [&](QueryResult page) { rows += page.rows.size(); }, std::nullopt);
  EXPECT_EQ(rows, 500u);
}

}  // namespace
