#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "pg_wire_peer.h"
#include "providers/database/postgres/postgres_provider.h"

namespace quillmere {
namespace {

// A rule that refuses every statement matching `match`, as a server without that command does.
Json refusing(const std::string& match, const std::string& sqlstate, int times = 100) {
  Json errors = Json::array();
  for (int i = 0; i < times; ++i) errors.push_back({{"C", sqlstate}, {"M", "not supported by this server"}});
  return {{"match", match}, {"errors", errors}};
}

std::size_t lines_starting(const testing::PgWirePeer& peer, const std::string& prefix) {
  const auto lines = peer.log();
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

// A pooled connection that ran the user's text is reset before its next use with what the
// flavour's server accepts: five statements in a row share one login. A reset the server
// refuses still closes the connection, so nothing of the session reaches the next borrower.
TEST(PgSessionResetPeer, EachFlavourIsResetWithWhatItsServerAccepts) {
  const struct {
    PostgresFlavor flavor;
    Json rules;
    std::size_t logins;
  } cases[] = {
      {PostgresFlavor::Redshift,
       Json::array({refusing("UNLISTEN|pg_advisory|DISCARD|DEALLOCATE ALL|CLOSE ALL", "0A000")}), 1},
      {PostgresFlavor::CockroachDB, Json::array({refusing("UNLISTEN|pg_advisory", "0A000")}), 1},
      {PostgresFlavor::PostgreSQL, Json::array(), 1},
      // The first reset is refused: the next statement logs in again.
      {PostgresFlavor::PostgreSQL, Json::array({refusing("RESET ALL", "XX000", 1)}), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flavor));
    SCOPED_TRACE(c.rules.dump());
    Json script = Json::object();
    script["rules"] = c.rules;
    testing::PgWirePeer peer(script);
    PostgresProvider provider{ProviderConnectionConfig{}};
    provider.set_flavor(c.flavor);
    provider.connect(peer.url());
    for (int i = 0; i < 5; ++i) EXPECT_NO_THROW(provider.execute_read("SELECT 2", {})) << i;
    EXPECT_EQ(lines_starting(peer, "startup "), c.logins);
    EXPECT_GE(lines_starting(peer, "query SET SESSION AUTHORIZATION DEFAULT; RESET ALL"), 4u);
    provider.disconnect();
  }
}

}  // namespace
}  // namespace quillmere
