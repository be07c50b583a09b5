// How a connection string becomes libpq's options: the password of either form is taken out
// before libpq's parser sees the text and given as its own option; everything else is libpq's.
#include "providers/database/postgres/pg_connect_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "domain/database/provider_connection_config.h"
#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "pg_test_env.h"
#include "providers/database/postgres/postgres_provider.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

std::optional<std::string> option(const PgConnectOptions& options, const std::string& keyword) {
  const std::string* value = options.find(keyword);
  return value ? std::optional(*value) : std::nullopt;
}

TEST(PgConnectOptions, ThePasswordOfEitherFormIsItsOwnOption) {
  const struct {
    const char* text;
    std::optional<std::string> password;
    const char* keyword;  // another option the text gives, read as libpq reads it
    const char* value;
  } cases[] = {
      {"host=127.0.0.1 password=s3cret dbname=qm", "s3cret", "dbname", "qm"},
      {"  password = 'a b\\'c'  user=qm", "a b'c", "user", "qm"},
      {"user=qm password=a\\ b", "a b", "user", "qm"},
      {"password=first host=h password=second", "second", "host", "h"},
      {"options='-c search_path=x' password=p", "p", "options", "-c search_path=x"},
      {"password='' host=h", "", "host", "h"},
      {"host=h dbname=qm", std::nullopt, "dbname", "qm"},
      {"postgresql://u:p%40ss@h/db", "p@ss", "dbname", "db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const PgConnectOptions options = build_pg_connect_options(c.text, ProviderConnectionConfig{});
    EXPECT_EQ(option(options, "password"), c.password);
    EXPECT_EQ(option(options, c.keyword), c.value);
  }
}

// A text libpq cannot read is still refused with libpq's own account of it.
TEST(PgConnectOptions, AMalformedKeywordFormIsRefused) {
  for (const char* text : {"host=h password='open", "host=h password"}) {
    SCOPED_TRACE(text);
    try {
      build_pg_connect_options(text, ProviderConnectionConfig{});
      ADD_FAILURE() << "accepted";
    } catch (const AppError& error) {
      EXPECT_TRUE(error.is(AppErrorKind::CONN_001)) << error.code();
      EXPECT_EQ(error.message().find("open"), std::string::npos) << error.message();
    }
  }
}

// The keyword form logs in on the local server with its password given that way.
TEST(PgConnectOptions, AKeywordFormLogsIn) {
  QM_REQUIRE_PG_URL();
  const auto url = testing::pg_test_url();
  const std::string& u = *url;  // postgresql://user:password@host:port/database
  const std::size_t scheme = u.find("://") + 3, colon = u.find(':', scheme), at = u.find('@'),
                    port = u.find(':', at), slash = u.find('/', at);
  const std::string keywords =
      "host=" + u.substr(at + 1, port - at - 1) + " port=" + u.substr(port + 1, slash - port - 1) +
      " user=" + u.substr(scheme, colon - scheme) + " password='" + u.substr(colon + 1, at - colon - 1) +
      "' dbname=" + u.substr(slash + 1) + " sslmode=require";
  PostgresProvider provider{ProviderConnectionConfig{}};
  provider.connect(keywords);
  EXPECT_EQ(provider.execute_read("SELECT 7", {}).rows.cell_json(0, 0), 7);
}

}  // namespace
}  // namespace quillmere
