#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "pg_fixture.h"

namespace quillmere {
namespace {

// Cells of types without a decoder of their own show the server's text in every read path.
class PgServerText : public testing::PgProviderTest {};

constexpr const char* kLexemes =
    "SELECT g, ('w' || g % 3 || ':' || g)::tsvector FROM generate_series(1, 130) g";

std::string lexeme(int g) { return "'w" + std::to_string(g % 3) + "':" + std::to_string(g); }

TEST_F(PgServerText, StreamedRowsKeepTheirChunksAndShowTheServersText) {
  std::vector<std::size_t> sizes;
  std::vector<std::string> texts;
  std::string editability;
  provider_->execute_read_streaming(
      kLexemes, {}, 1000,
      [&](const QueryResult& part) {
        sizes.push_back(part.rows.size());
        for (std::size_t row = 0; row < part.rows.size(); ++row) {
          texts.push_back(part.rows.cell_json(row, 1).get<std::string>());
        }
      },
      std::nullopt);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{25, 100, 5}));
  ASSERT_EQ(texts.size(), 130u);
  for (int g = 1; g <= 130; ++g) EXPECT_EQ(texts[static_cast<std::size_t>(g - 1)], lexeme(g));
}

// Asked inside the caller's transaction, the text lookup leaves it as it was: its work is
// still there, and still undone by the rollback.
TEST_F(PgServerText, InsideATransactionTheLookupLeavesTheTransactionAlone) {
  provider_->execute_read("CREATE TABLE docs (id int PRIMARY KEY, v tsvector)", {});
  provider_->begin_transaction();
  provider_->execute_read("INSERT INTO docs VALUES (1, 'a:1 b:2')", {});
  const QueryResult read = provider_->execute_read("SELECT v, 'pg_class'::regclass FROM docs", {});
  EXPECT_EQ(read.rows.cell_json(0, 0), "'a':1 'b':2");
  EXPECT_EQ(read.rows.cell_json(0, 1), "pg_class");
  EXPECT_EQ(provider_->execute_read("SELECT count(*) FROM docs", {}).rows.cell_json(0, 0), 1);
  provider_->rollback_transaction();
  EXPECT_EQ(provider_->execute_read("SELECT count(*) FROM docs", {}).rows.cell_json(0, 0), 0);
}

}  // namespace
}  // namespace quillmere
