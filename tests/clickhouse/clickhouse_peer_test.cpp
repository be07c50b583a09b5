/*
 * Drives ClickHouseProvider against a scripted HTTP peer and checks both sides of the exchange:
 * what the provider returns or throws, and which requests the peer recorded. A test queues replies
 * for "/" in the order the provider will ask for them, calls the provider, then reads the recorded
 * requests back. The fixture holds one peer and one provider, and a connect has to come first
 * because the handshake uses up the first reply. A derived fixture connects with chosen size caps
 * and a reply deadline, while the TLS test builds its own peer and providers.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "domain/database/explain_result.h"
#include "domain/database/query_canceller.h"
#include "domain/database/query_result.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/table_structure.h"
#include "domain/database/typed_param.h"
#include "peers/http_peer.h"
#include "providers/database/clickhouse/provider/clickhouse_provider.h"
#include "support/clickhouse_own_query_id.h"
#include "support/expect_app_error.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

using testing::HttpPeer;
using testing::own_query_id_as_word;
using testing::peer_ok;
using testing::PeerResponse;
using testing::RecordedRequest;
using testing::with_own_query_ids_as_word;

// Looks a header up by its exact, case-sensitive name and copies the first match. An absent header
// gives nullopt, which keeps it distinct from one sent with an empty value; the tests on missing
// keys depend on that.
std::optional<std::string> header(const RecordedRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The reply goes out with chunked framing, one HTTP chunk per element, so a test decides where the
// reader sees the body break.
PeerResponse chunked(int status, std::vector<std::string> chunks, testing::PeerHeaders headers = {}) {
  PeerResponse response;
  response.status = status;
  response.chunks = std::move(chunks);
  response.framing = PeerResponse::Framing::Chunked;
  response.headers = std::move(headers);
  return response;
}

// Builds a line-format body: a line of column names, a line of types, then one JSON array per row.
// The ids are quoted strings counting from 0, so a batch's first key tells how many rows came
// before it.
std::string stream_body(std::size_t rows) {
  std::string body = "[\"id\",\"s\"]\n[\"UInt64\",\"String\"]\n";
  for (std::size_t i = 0; i < rows; ++i) body += "[\"" + std::to_string(i) + "\",\"r\"]\n";
  return body;
}

// Cuts a body into HTTP chunks of `size` bytes, so rows straddle chunk borders.
std::vector<std::string> pieces(const std::string& body, std::size_t size) {
  std::vector<std::string> out;
  // substr stops at the end of the body, so the last piece may be shorter: 10 bytes cut by 7 give
  // pieces of 7 and 3. The size must be above zero, or the loop would not advance.
  for (std::size_t i = 0; i < body.size(); i += size) out.push_back(body.substr(i, size));
  return out;
}

// This refusal names a setting of the line-format stream as unknown, as a server without that
// setting would. Tests queue it to push a streaming read onto its JSONCompact path, so the replies
// queued after it must be the ones that path asks for.
PeerResponse refused_line_format() {
  PeerResponse refused;
  refused.status = 500;
  refused.chunks = {
      "Code: 115, e.displayText() = DB::Exception: Unknown setting "
      "http_write_exception_in_output_format"};
  return refused;
}

// The server's answer to DESCRIBE TABLE of a statement, one (name, type) per column.
PeerResponse described(const std::vector<std::pair<std::string, std::string>>& columns) {
  std::string data;
  for (const auto& [name, type] : columns) {
    // The comma goes in only once data holds a row. The columns (s, String) and (n, UInt8) become
    // ["s","String","",""],["n","UInt8","",""], with four cells a row to match the four names in
    // meta.
    data += std::string(data.empty() ? "" : ",") + "[\"" + name + "\",\"" + type + "\",\"\",\"\"]";
  }
  return peer_ok(R"({"meta":[{"name":"name","type":"String"},{"name":"type","type":"String"},)"
                 R"({"name":"default_type","type":"String"},{"name":"default_expression","type":"String"}],)"
                 R"("data":[)" +
                 data + "]}");
}

class ClickHousePeer : public ::testing::Test {
 protected:
  // Queues the handshake reply before connecting, since the provider sends its handshake from
  // inside the connect. A test may call it again to reconnect, and the new handshake is then
  // recorded among the other requests.
  void connect(const std::string& credentials = "qm:pw@", const std::string& query = "?database=db") {
    peer_.script("/", peer_ok("1\n"));
    const std::string base = peer_.base_url();
    provider_.connect(base.substr(0, 7) + credentials + base.substr(7) + "/" + query);
  }
  // The requests after the handshake.
  // The requests after the connect's handshake, the ids of statements no caller tracks as "OWN".
  std::vector<RecordedRequest> sent() const {
    auto all = with_own_query_ids_as_word(peer_.requests());
    // Drops only the first recorded request, so at least one connect must have happened. After a
    // second connect the later handshake stays in the list, which is why tests that reconnect call
    // sent() before doing so.
    all.erase(all.begin());
    return all;
  }

  // Declared before the provider so that it is destroyed after it: members go in reverse order,
  // and the peer is still there while the provider shuts down.
  HttpPeer peer_;
  ClickHouseProvider provider_{ProviderConnectionConfig{}};
};

TEST_F(ClickHousePeer, SendsCredentialsInHeadersAndParametersInOrder) {
  connect();
  peer_.script("/", peer_ok("plan\n"));
  peer_.script("/", peer_ok(R"({"meta":[],"data":[]})"));
  // The leading spaces and the lower-case keyword are deliberate. The request must carry a single
  // EXPLAIN in front of the statement, while the result keeps the caller's text untouched.
  const ExplainResult plan = provider_.explain("  explain SELECT 1");
  EXPECT_EQ(plan.raw, "plan\n");
  EXPECT_EQ(plan.query, "  explain SELECT 1");
  // The id holds a space and an ampersand, so it must be encoded to stay one parameter: "q 1&2"
  // travels as q+1%262. The bound string goes into the statement as a quoted literal.
  provider_.execute_read_tracked("q 1&2", "SELECT ?", {{std::string("a b")}});
  // Taken from the peer directly instead of through sent(), so index 0 is the handshake and the
  // header checks in the loop cover it too.
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, "SELECT 1");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "EXPLAIN SELECT 1");
  EXPECT_EQ(requests[1].query, "default_format=TabSeparated&database=db");
  EXPECT_EQ(requests[2].query,
            "default_format=JSONCompact&database=db&query_id=q+1%262&output_format_json_quote_denormals=1");
  EXPECT_EQ(requests[2].body, "SELECT 'a b'");
  for (const auto& request : requests) {
    EXPECT_EQ(header(request, "X-ClickHouse-User"), "qm");
    EXPECT_EQ(header(request, "X-ClickHouse-Key"), "pw");
    EXPECT_EQ(header(request, "Accept-Encoding"), std::nullopt);
    // The password travels in a header alone; the path must not repeat it.
    EXPECT_EQ(request.path.find("pw"), std::string::npos);
  }
}

TEST_F(ClickHousePeer, UserWithoutPasswordSendsNoKeyAndNoQueryString) {
  // With no colon in the credentials there is no password, and the key header must be absent, not
  // merely empty.
  connect("qm@", "");
  EXPECT_EQ(peer_.requests()[0].query, "");
  EXPECT_EQ(header(peer_.requests()[0], "X-ClickHouse-User"), "qm");
  EXPECT_EQ(header(peer_.requests()[0], "X-ClickHouse-Key"), std::nullopt);
}

TEST_F(ClickHousePeer, StreamsGrowingBatchesFromChunkedRows) {
  connect();
  // Pieces of 997 bytes do not line up with the rows, so the reader has to join lines across chunk
  // borders.
  peer_.script("/", chunked(200, pieces(stream_body(1200), 997)));
  std::vector<std::size_t> sizes;
  std::vector<std::string> first_keys;
  provider_.execute_read_streaming(
      "SELECT id, s FROM t", {}, 1000,
      [&](QueryResult chunk) {
        sizes.push_back(chunk.rows.size());
        first_keys.emplace_back(chunk.row_keys.front());
        EXPECT_EQ(chunk.columns.size(), 2u);
      },
      std::nullopt);
  // Batches start small so that first rows show early, then grow to the requested 1000. The 1200
  // rows split as 25 + 100 + 1000 = 1125, which leaves 75 for the last batch; the first keys below
  // are the running totals 0, 25, 125 and 1125.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{25, 100, 1000, 75}));
  EXPECT_EQ(first_keys, (std::vector<std::string>{"0", "25", "125", "1125"}));
  // The exact string pins the parameters and their order. The generated query id differs from run
  // to run, so sent() replaces it with OWN before the comparison.
  EXPECT_EQ(
      sent()[0].query,
      "default_format=JSONCompactEachRowWithNamesAndTypes&database=db&query_id=OWN&http_write_exception_in_"
      "output_format=0&"
      "readonly=2&cancel_http_readonly_queries_on_client_close=1&output_format_json_quote_denormals=1");
}

// A newer server's line format passes a string's bytes as they are: a batch holding bytes that
// are not UTF-8 shows that column as binary (Base64) from then on, in every later batch too.
TEST_F(ClickHousePeer, AStreamedStringColumnStaysBinaryOnceItHeldBytes) {
  connect();
  std::string body = "[\"id\",\"s\"]\n[\"UInt64\",\"String\"]\n";
  for (int i = 0; i < 30; ++i)
    body += "[\"" + std::to_string(i) + "\",\"" + (i == 1 ? "\xff'" : "r") + "\"]\n";
  for (int i = 30; i < 130; ++i) body += "[\"" + std::to_string(i) + "\",\"r\"]\n";
  // Pieces of 7 bytes are shorter than a row, so a single row spans more than one chunk.
  peer_.script("/", chunked(200, pieces(body, 7)));
  std::vector<QueryResult> chunks;
  provider_.execute_read_streaming(
      "SELECT id, s FROM t", {}, 1000, [&](QueryResult chunk) { chunks.push_back(std::move(chunk)); },
      std::nullopt);
  // The 130 rows arrive as 25, 100 and 5. The second and third batch hold plain text only, which
  // shows that the binary kind is carried over from the first batch and not worked out again for
  // each one.
  ASSERT_EQ(chunks.size(), 3u);
  for (const QueryResult& chunk : chunks) {
    EXPECT_EQ(chunk.columns[0].kind, ParamKind::Int64);
    EXPECT_EQ(chunk.columns[1].kind, ParamKind::Bytes);
  }
  // Base64 of "r" is cg==, and of the bytes FF 27 it is /yc=. Text cells are encoded as well,
  // because the kind belongs to the whole column.
  EXPECT_EQ(chunks[0].rows.cell(0, 1).text, "cg==");
  EXPECT_EQ(chunks[0].rows.cell(1, 1).text, "/yc=");
  EXPECT_EQ(chunks[1].rows.cell(0, 1).text, "cg==");
  EXPECT_EQ(chunks[2].rows.cell(0, 1).text, "cg==");
}

// An older server's JSON writes U+FFFD for bytes that are not UTF-8: a read that meets one asks
// for the result's columns and reads its strings again through hex(), which carries any bytes.
TEST_F(ClickHousePeer, AReplacementCharacterReadsTheStringsAgainAsBytes) {
  connect();
  peer_.script("/", peer_ok(R"({"meta":[{"name":"s","type":"String"},{"name":"n","type":"UInt8"}],)"
                            R"("data":[["\ufffd'",1],["ok",2]]})"));
  peer_.script("/", described({{"s", "String"}, {"n", "UInt8"}}));
  peer_.script("/", peer_ok(R"({"meta":[{"name":"s","type":"String"},{"name":"n","type":"UInt8"}],)"
                            R"("data":[["FF27",1],["6F6B",2]]})"));
  const QueryResult result = provider_.execute_read("SELECT s, n FROM t;", {});
  ASSERT_EQ(result.rows.size(), 2u);
  EXPECT_EQ(result.columns[0].kind, ParamKind::Bytes);
  EXPECT_EQ(result.columns[0].type, "String");
  // FF27 decodes to two bytes that are not UTF-8, Base64 /yc=. 6F6B is "ok" and shows as b2s=,
  // encoded like its neighbour because one column has one kind.
  EXPECT_EQ(result.rows.cell(0, 0).text, "/yc=");
  EXPECT_EQ(result.rows.cell(1, 0).text, "b2s=");
  EXPECT_EQ(result.rows.cell_json(1, 1), 2);
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 3u);
  // The trailing semicolon is gone, since it could not stand inside the parentheses. The closing
  // parenthesis sits on its own line, so a line comment at the statement's end could not swallow
  // it.
  EXPECT_EQ(requests[1].body, "DESCRIBE TABLE (\nSELECT s, n FROM t\n)");
  // Only the String column is wrapped, and the alias restores its name; the number column passes
  // through unchanged.
  EXPECT_EQ(requests[2].body, "SELECT hex(`s`) AS `s`, `n` FROM (\nSELECT s, n FROM t\n)");

  // A U+FFFD that the strings really hold stays text: the bytes read again are UTF-8.
  peer_.script("/", peer_ok(R"({"meta":[{"name":"s","type":"String"}],"data":[["\ufffd"]]})"));
  peer_.script("/", described({{"s", "String"}}));
  peer_.script("/", peer_ok(R"({"meta":[{"name":"s","type":"String"}],"data":[["EFBFBD"]]})"));
  const QueryResult text = provider_.execute_read("SELECT s FROM t", {});
  EXPECT_EQ(text.columns[0].kind, ParamKind::String);
  // EFBFBD is the UTF-8 encoding of U+FFFD itself, so these bytes prove the character was real
  // data and the column keeps its String kind.
  EXPECT_EQ(text.rows.cell(0, 0).text, "\xEF\xBF\xBD");
}

// A server that refuses the statement wrapped for hex() leaves the statement read as it is: the
// stream reads it plainly, the execute keeps its first read.
TEST_F(ClickHousePeer, ARefusedByteReadFallsBackToThePlainRead) {
  connect();
  PeerResponse refused;
  refused.status = 500;
  refused.chunks = {"Code: 47. DB::Exception: Unknown identifier: s"};
  const std::string plain = R"({"meta":[{"name":"s","type":"String"}],"data":[["\ufffd"]]})";
  // The stream uses these in order: the line format is refused, the columns are described, the
  // hex() read is refused, and the plain statement is read at last.
  peer_.script("/", refused_line_format());
  peer_.script("/", described({{"s", "String"}}));
  peer_.script("/", refused);
  peer_.script("/", peer_ok(plain));
  std::vector<std::string> cells;
  provider_.execute_read_streaming(
      "SELECT s FROM t", {}, 10,
      [&](QueryResult chunk) {
        for (std::size_t i = 0; i < chunk.rows.size(); ++i) cells.emplace_back(chunk.rows.cell(i, 0).text);
      },
      std::nullopt);
  EXPECT_EQ(cells, (std::vector<std::string>{"\xEF\xBF\xBD"}));
  auto requests = sent();
  ASSERT_EQ(requests.size(), 4u);
  // rfind with position 0 can match only at the start, so this tests a prefix without scanning the
  // rest.
  EXPECT_EQ(requests[2].body.rfind("SELECT hex(`s`) AS `s` FROM (", 0), 0u);
  EXPECT_EQ(requests[3].body, "SELECT s FROM t");

  // The execute path needs one request fewer than the stream: it already has the plain result when
  // the hex() read fails, so it keeps that instead of asking again.
  peer_.script("/", peer_ok(plain));
  peer_.script("/", described({{"s", "String"}}));
  peer_.script("/", refused);
  const QueryResult result = provider_.execute_read("SELECT s FROM t", {});
  EXPECT_EQ(result.rows.cell(0, 0).text, "\xEF\xBF\xBD");
  // The replaced text no longer holds the original bytes, so writing it back would destroy them.
  // Making the column read-only blocks that, and the warning tells the user why.
  EXPECT_EQ(result.columns[0].editability, Editability::Readonly);
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(
      result.warnings[0],
      "Strings of \"s\" may hold bytes that are not UTF-8, shown as U+FFFD: the read that fetches their "
      "bytes failed (ClickHouse error (500): Code: 47. DB::Exception: Unknown identifier: s). These "
      "columns are read-only so the replaced text is not saved back.");
  // Four requests from the stream and three from the execute.
  EXPECT_EQ(sent().size(), 7u);
}

TEST_F(ClickHousePeer, KeepsEarlierBatchesWhenTheServerFailsMidStream) {
  connect();
  // The status is 200 and 30 good rows come first, so the failure can be recognised only from the
  // body, where exception text stands in place of a row.
  peer_.script("/", chunked(200, {stream_body(30),
                                  "Code: 241. DB::Exception: Memory limit exceeded\n__exception__\n"}));
  std::size_t rows = 0;
  testing::expect_app_error(
      [&] {
        provider_.execute_read_streaming(
            "SELECT 1", {}, 1000, [&](QueryResult chunk) { rows += chunk.rows.size(); }, std::string("q"));
      },
      AppErrorKind::QUERY_001, "ClickHouse error: Code: 241. DB::Exception: Memory limit exceeded");
  // The first full batch of 25 was handed over before the error; the 5 rows still waiting for a
  // batch are not delivered.
  EXPECT_EQ(rows, 25u);
  // The caller's query id must be released on the failure path as well, or the canceller would go
  // on tracking a statement that has ended.
  EXPECT_EQ(provider_.query_canceller()->cancel("q").outcome, CancelOutcome::NotTracked);
}

// The read-only flag puts readonly=2 on the handshake, the write and the stream. The stream sets
// it for itself anyway, and it must still appear only once. With no database in the URL, no
// database parameter is sent either.
TEST_F(ClickHousePeer, AReadOnlyConnectionAsksTheServerToRefuseWrites) {
  ProviderConnectionConfig config;
  config.read_only = true;
  peer_.script("/", peer_ok("1\n"));
  provider_.connect_with_config(peer_.base_url(), config);
  peer_.script("/", peer_ok(""));
  // The provider does not reject the write on its own: the statement is sent, and the setting
  // leaves the refusal to the server.
  provider_.execute_write("INSERT INTO t VALUES (1)", {});
  provider_.execute_read_streaming(
      "SELECT 1", {}, 1, [](QueryResult) {}, std::nullopt);
  const auto requests = with_own_query_ids_as_word(peer_.requests());
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].query, "readonly=2");
  EXPECT_EQ(requests[1].query, "query_id=OWN&readonly=2");
  EXPECT_EQ(
      requests[2].query,
      "default_format=JSONCompactEachRowWithNamesAndTypes&query_id=OWN&http_write_exception_in_output_format="
      "0&readonly=2&cancel_http_readonly_queries_on_client_close=1&output_format_json_quote_denormals=1");
}

// One call can send several catalogue queries, so the replies are queued in exactly that order:
// three for the table structure, then one each for the databases, the tables and the CREATE
// statement.
TEST_F(ClickHousePeer, SchemaReadsResolveNamesAndReadCatalogueValues) {
  connect();
  const auto answer = [&](const std::string& meta, const std::string& data) {
    peer_.script("/", peer_ok("{\"meta\":" + meta + ",\"data\":" + data + "}"));
  };
  answer(
      R"j([{"name":"name","type":"String"},{"name":"type","type":"String"},{"name":"default_expression","type":"String"},{"name":"is_in_primary_key","type":"UInt8"}])j",
      R"j([["id","UInt64","",1],["note","Nullable(String)","''",0]])j");
  // The server's system.tables has total_rows (the older servers' lack it).
  answer(R"j([{"name":"count()","type":"UInt64"}])j", R"j([["1"]])j");
  answer(
      R"j([{"name":"engine","type":"String"},{"name":"sorting_key","type":"String"},{"name":"total_rows","type":"Nullable(UInt64)"},{"name":"total_bytes","type":"Nullable(UInt64)"}])j",
      R"j([["MergeTree","id, ts","1234",null]])j");
  // Both spellings of the information schema and the system database are left out of the list, so
  // five names come back as two.
  answer("[]", R"j([["default"],["INFORMATION_SCHEMA"],["information_schema"],["sales"],["system"]])j");
  answer("[]", R"j([["v","MaterializedView"],["","Memory"],["m","Memory"]])j");
  answer("[]", "[]");

  // The database written in the name wins over the argument: "b.c" is read as table c in b, and
  // "a" does not show up in the queries.
  const TableStructure structure = provider_.get_table_structure("a", "b.c");
  const auto& relational = std::get<RelationalStructure>(structure.data);
  ASSERT_EQ(relational.columns.size(), 2u);
  EXPECT_TRUE(relational.columns[0].is_primary_key);
  EXPECT_FALSE(relational.columns[0].nullable);
  EXPECT_TRUE(relational.columns[1].nullable);
  EXPECT_EQ(relational.columns[1].default_value, "''");
  // The second column has position 1, so positions count from 0.
  EXPECT_EQ(relational.columns[1].ordinal_position, 1);
  ASSERT_TRUE(relational.table_properties);
  EXPECT_EQ(relational.table_properties->engine, "MergeTree");
  // The comment is built from the sorting key "id, ts". Below it, the quoted count "1234" becomes
  // a number, and a null size stays unset instead of becoming 0.
  EXPECT_EQ(relational.table_properties->comment, "ORDER BY (id, ts)");
  EXPECT_EQ(relational.table_properties->row_count, 1234);
  EXPECT_EQ(relational.table_properties->data_size, std::nullopt);
  EXPECT_EQ(provider_.list_databases(), (std::vector<std::string>{"default", "sales"}));
  const auto tables = provider_.list_tables(std::string(""), false);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].type, "VIEW");
  EXPECT_EQ(tables[1].type, "TABLE");
  EXPECT_EQ(tables[1].schema, "db");
  // Backquotes keep the dot inside the name, so `x.y` is one table in the connection's database,
  // unlike the unquoted b.c above. An empty answer becomes an error naming the table.
  testing::expect_app_error([&] { provider_.get_table_ddl(std::nullopt, "`x.y`"); }, AppErrorKind::QUERY_001,
                            "No CREATE statement found for table db.x.y");

  const auto requests = sent();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(
      requests[0].body,
      "SELECT name, type, default_expression, is_in_primary_key FROM system.columns WHERE database = 'b' AND "
      "table = 'c'");
  EXPECT_EQ(requests[1].body,
            "SELECT count() FROM system.columns WHERE database = 'system' AND table = 'tables' AND name = "
            "'total_rows'");
  EXPECT_EQ(requests[2].body,
            "SELECT engine, sorting_key, total_rows, total_bytes FROM system.tables WHERE database = 'b' AND "
            "name = 'c'");
  // Index 3 is the database list, whose body is not checked here.
  EXPECT_EQ(requests[4].body, "SELECT name, engine FROM system.tables WHERE database = 'db' ORDER BY name");
  EXPECT_EQ(requests[5].body, "SHOW CREATE TABLE `db`.`x.y`");
}

TEST_F(ClickHousePeer, RefusesACompressedStreamBody) {
  connect();
  peer_.script("/", chunked(200, {"\x1f\x8b"}, {{"Content-Encoding", "gzip"}}));
  testing::expect_app_error(
      [&] {
        provider_.execute_read_streaming(
            "SELECT 1", {}, 10, [](QueryResult) {}, std::nullopt);
      },
      AppErrorKind::QUERY_001,
      "ClickHouse sent a compressed stream body (gzip); the stream reader needs it uncompressed");
  // The identity coding means the body is unchanged, so it is accepted, and the capitals show that
  // the value is compared without regard to case.
  peer_.script("/", chunked(200, {stream_body(1)}, {{"Content-Encoding", "IDENTITY"}}));
  std::size_t rows = 0;
  provider_.execute_read_streaming(
      "SELECT 1", {}, 10, [&](QueryResult chunk) { rows += chunk.rows.size(); }, std::nullopt);
  EXPECT_EQ(rows, 1u);
}

TEST_F(ClickHousePeer, RefusedStreamSettingsFallBackUntilReconnect) {
  connect();
  PeerResponse refused;
  refused.status = 500;
  refused.chunks = {"Code: 164. DB::Exception: Cannot modify 'readonly' setting in readonly mode"};
  peer_.script("/", refused);
  // Each JSONCompact read asks for the result's columns first (a result with strings is read
  // through hex()).
  const std::string data = R"({"meta":[{"name":"n","type":"UInt8"}],"data":[[1],[2]]})";
  // One pair of replies per read. The refusal is queued only once, so the second read must go
  // straight to JSONCompact: 1 + 2 + 2 = 5 requests.
  for (int read = 0; read < 2; ++read) {
    peer_.script("/", described({{"n", "UInt8"}}));
    peer_.script("/", peer_ok(data));
  }
  std::vector<std::size_t> sizes;
  const ChunkCallback collect = [&](QueryResult chunk) { sizes.push_back(chunk.rows.size()); };
  provider_.execute_read_streaming("SELECT n", {}, 1, collect, std::nullopt);
  provider_.execute_read_streaming("SELECT n", {}, 1, collect, std::nullopt);
  // Batches of one row, and the empty batch that ends the stream.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 1, 0, 1, 1, 0}));
  const std::string compact =
      "default_format=JSONCompact&database=db&query_id=OWN&output_format_json_quote_denormals=1";
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[1].body, "DESCRIBE TABLE (\nSELECT n\n)");
  EXPECT_EQ(requests[1].query, "default_format=JSONCompact&database=db");
  EXPECT_EQ(requests[2].query, compact);
  EXPECT_EQ(requests[2].body, "SELECT n");
  EXPECT_EQ(requests[4].query, compact);

  provider_.execute_read_streaming("SELECT * FROM t FORMAT CSV", {}, 1, collect, std::nullopt);
  // The refusal is still remembered here, also for a statement that names a FORMAT of its own.
  EXPECT_EQ(own_query_id_as_word(peer_.requests().back().query), compact);

  // A new connect asks for the stream again.
  connect();
  peer_.script("/", chunked(200, {stream_body(1)}));
  provider_.execute_read_streaming("SELECT n", {}, 1, collect, std::nullopt);
  EXPECT_EQ(peer_.requests().back().query.rfind("default_format=JSONCompactEachRowWithNamesAndTypes", 0), 0u);
}

// A user whose profile is readonly=1 may change no setting: the read goes again without the one
// that quotes a float's NaN, and later reads do not name it.
TEST_F(ClickHousePeer, ARefusedReadSettingIsDroppedForTheConnection) {
  connect();
  PeerResponse refused;
  refused.status = 500;
  refused.chunks = {
      "Code: 164, e.displayText() = DB::Exception: Cannot modify "
      "'output_format_json_quote_denormals' setting in readonly mode, e.what() = DB::Exception"};
  peer_.script("/", refused);
  peer_.script("/", peer_ok(R"({"meta":[{"name":"f","type":"Float64"}],"data":[[null],[1.5]]})"));
  EXPECT_EQ(provider_.execute_read("SELECT f FROM t", {}).rows.size(), 2u);
  // One call, one request: the setting is already dropped, so the total is 3 and not 4. The
  // two-row reply is queued once, and the test relies on the peer giving it again.
  EXPECT_EQ(provider_.execute_read("SELECT f FROM t", {}).rows.size(), 2u);
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].query,
            "default_format=JSONCompact&database=db&query_id=OWN&output_format_json_quote_denormals=1");
  EXPECT_EQ(requests[1].query, "default_format=JSONCompact&database=db&query_id=OWN");
  EXPECT_EQ(requests[2].query, "default_format=JSONCompact&database=db&query_id=OWN");

  // Another refusal is the error.
  refused.chunks = {"Code: 164, e.displayText() = DB::Exception: Cannot modify 'max_threads' setting"};
  connect();
  peer_.script("/", refused);
  testing::expect_app_error(
      [&] { provider_.execute_read("SELECT f FROM t", {}); }, AppErrorKind::QUERY_001,
      "ClickHouse error (500): Code: 164, e.displayText() = DB::Exception: Cannot modify "
      "'max_threads' setting");
}

// A DELETE first asks for the table's engine. A MergeTree family table gets the statement as
// written; another engine, or a table the catalogue does not list, gets ALTER TABLE ... DELETE.
// Requests therefore come in pairs, the lookup at even positions and the statement after it.
TEST_F(ClickHousePeer, DeletePicksTheFormByEngine) {
  connect();
  const auto engine_answer = [](const char* engine) {
    return peer_ok(std::string(R"({"meta":[{"name":"engine","type":"String"}],"data":[)") +
                   (engine ? std::string("[\"") + engine + "\"]" : "") + "]}");
  };
  peer_.script("/", engine_answer("ReplicatedMergeTree"));
  peer_.script("/", peer_ok(""));
  peer_.script("/", engine_answer("Memory"));
  peer_.script("/", peer_ok(""));
  peer_.script("/", engine_answer(nullptr));
  peer_.script("/", peer_ok(""));
  EXPECT_EQ(provider_.execute_write("DELETE FROM logs.t WHERE x = ?", {{std::int32_t{1}}}), 0u);
  provider_.execute_write("DELETE FROM t WHERE x = 1", {});
  provider_.execute_write("DELETE FROM `o'b` WHERE x = 1", {});
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].body, "SELECT engine FROM system.tables WHERE database = 'logs' AND name = 't'");
  EXPECT_EQ(requests[1].body, "DELETE FROM logs.t WHERE x = 1");
  EXPECT_EQ(requests[2].body, "SELECT engine FROM system.tables WHERE database = 'db' AND name = 't'");
  EXPECT_EQ(requests[3].body, "ALTER TABLE t DELETE WHERE x = 1");
  // The name loses its backquotes and becomes a string literal here, so its quote is escaped; in
  // the ALTER statement it keeps the backquoted form.
  EXPECT_EQ(requests[4].body, "SELECT engine FROM system.tables WHERE database = 'db' AND name = 'o\\'b'");
  EXPECT_EQ(requests[5].body, "ALTER TABLE `o'b` DELETE WHERE x = 1");
}

TEST_F(ClickHousePeer, AFailedConnectKeepsTheWorkingConnection) {
  connect();
  // The scheme is checked before anything is sent, so this attempt needs no scripted reply.
  testing::expect_app_error([&] { provider_.connect("ftp://x"); }, AppErrorKind::CONN_001,
                            "ClickHouse connection string must start with http:// or https://");
  PeerResponse refused;
  refused.status = 401;
  refused.chunks = {"Code: 193. Wrong password"};
  peer_.script("/", refused);
  testing::expect_app_error(
      [&] { provider_.connect(peer_.base_url()); }, AppErrorKind::CONN_001,
      "ClickHouse connection handshake failed: ClickHouse error (401): Code: 193. Wrong password");
  // Neither failed attempt may replace the live session: the provider still reports a connection
  // and the database set by the first connect.
  EXPECT_TRUE(provider_.is_connected());
  EXPECT_EQ(provider_.current_database(), "db");
  provider_.disconnect();
  EXPECT_FALSE(provider_.ping());
  testing::expect_app_error([&] { provider_.execute_read("SELECT 1", {}); }, AppErrorKind::CONN_008,
                            "Not connected to ClickHouse");
  // There is no connection to share after a disconnect, so callers must expect a null clone.
  EXPECT_EQ(provider_.clone_shared(), nullptr);
}

// The opening of a JSONCompact reply with one String column, cut off right after the data array's
// bracket. Callers append rows and, if the body should end, the closing "]}".
const std::string kMeta = R"({"meta":[{"name":"s","type":"String"}],"data":[)";

// A body that sends `prefix` at once and the rest only after a minute (the wait ends when the peer
// stops). A read that held the whole body, or had no deadline, would wait it out; one that
// refuses at its cap or deadline answers before.
PeerResponse stalls_after(const std::string& prefix) {
  PeerResponse response = chunked(200, {prefix, "]}"});
  response.chunk_delay = std::chrono::minutes(1);
  return response;
}

// Connects with explicit caps and a deadline, so a test can choose which single limit a reply will
// meet.
class ClickHousePeerBounds : public ClickHousePeer {
 protected:
  void connect_with(std::uint64_t max_value_bytes, std::uint64_t max_result_bytes,
                    std::chrono::milliseconds deadline) {
    ProviderConnectionConfig config;
    config.max_value_bytes = max_value_bytes;
    config.max_result_bytes = max_result_bytes;
    config.server_reply_deadline = deadline;
    peer_.script("/", peer_ok("1\n"));
    provider_.connect_with_config(peer_.base_url(), config);
  }
  void stream(const std::string& sql) {
    // The callback drops its batches: these tests look only at how the read ends.
    provider_.execute_read_streaming(
        sql, {}, 10, [](QueryResult) {}, std::nullopt);
  }
};

TEST_F(ClickHousePeerBounds, AValueOrABodyPastItsCapIsRefusedBeforeTheBodyEnds) {
  constexpr std::uint64_t kMiB = 1 << 20;
  // A string of 2 MiB that is never closed. The value cap has to be applied while the cell is
  // still arriving, because its end never comes.
  const std::string huge_cell = kMeta + "[\"" + std::string(2 * kMiB, 'x');
  // Here each string has just 100 characters, but they all belong to one unclosed array. The array
  // counts as the value, so the cap applies to the container as a whole.
  std::string huge_container = R"j({"meta":[{"name":"a","type":"Array(String)"}],"data":[[[)j";
  while (huge_container.size() < 2 * kMiB) huge_container += "\"" + std::string(100, 'z') + "\",";
  std::string many_rows = kMeta;
  while (many_rows.size() < 2 * kMiB) many_rows += "[\"" + std::string(1000, 'y') + "\"],";
  const std::string value_cap =
      "ClickHouse reply holds a value larger than the connection's value cap (1048576 bytes): select a "
      "shorter part of it (substring), or raise maxValueBytes in the connection's options";
  const std::string result_cap =
      "ClickHouse reply is larger than the connection's result cap (1048576 bytes): select fewer rows or "
      "columns, or raise maxResultBytes in the connection's options";
  // Each case keeps the other cap at 8 MiB, far above the 2 MiB body, so only the limit under test
  // can be reached.
  const struct {
    const std::string& body;
    bool streamed;
    std::uint64_t max_value_bytes;
    std::uint64_t max_result_bytes;
    const std::string& expected;
    std::pair<std::string, std::string> column;  // as the body's meta names it
  } cases[] = {
      {huge_cell, false, kMiB, 8 * kMiB, value_cap, {"s", "String"}},
      {huge_cell, true, kMiB, 8 * kMiB, value_cap, {"s", "String"}},
      {huge_container, false, kMiB, 8 * kMiB, value_cap, {"a", "Array(String)"}},
      {huge_container, true, kMiB, 8 * kMiB, value_cap, {"a", "Array(String)"}},
      {many_rows, false, 8 * kMiB, kMiB, result_cap, {"s", "String"}},
  };
  for (const auto& c : cases) {
    // Five minutes is longer than the stall of one minute, so the deadline cannot be what ends the
    // read, and the error must come from a cap.
    connect_with(c.max_value_bytes, c.max_result_bytes, std::chrono::minutes(5));
    if (c.streamed) {
      // A streamed case is steered to JSONCompact, which asks for the columns before it reads the
      // body.
      peer_.script("/", refused_line_format());
      peer_.script("/", described({c.column}));
    }
    peer_.script("/", stalls_after(c.body));
    testing::expect_app_error(
        [&] {
          if (c.streamed) return stream("SELECT s FROM t");
          provider_.execute_read("SELECT s FROM t", {});
        },
        AppErrorKind::QUERY_001, c.expected);
  }
}

// A plan's lines are values of its body: past either cap it is refused as a result would be.
TEST_F(ClickHousePeerBounds, APlanPastACapIsRefused) {
  std::string many_lines;
  while (many_lines.size() < 3000) many_lines += "Expression\n";
  const struct {
    std::string body;
    const char* refusal;  // none: the plan is read whole
  } cases[] = {
      {"Expression\n" + std::string(1001, 'x') + "\n",
       "ClickHouse reply holds a value larger than the connection's value cap (1000 bytes): select a "
       "shorter part of it (substring), or raise maxValueBytes in the connection's options"},
      {many_lines,
       "ClickHouse reply is larger than the connection's result cap (2000 bytes): select fewer rows or "
       "columns, or raise maxResultBytes in the connection's options"},
      {"Expression\n" + std::string(1000, 'x') + "\n", nullptr},
  };
  for (const auto& c : cases) {
    connect_with(1000, 2000, std::chrono::minutes(5));
    peer_.script("/", peer_ok(c.body));
    if (c.refusal) {
      testing::expect_app_error([&] { provider_.explain("SELECT 1"); }, AppErrorKind::QUERY_001, c.refusal);
    } else {
      EXPECT_EQ(provider_.explain("SELECT 1").raw, c.body);
    }
  }
}

TEST_F(ClickHousePeerBounds, AReplyThatStallsEndsAtTheDeadlineOneThatComputesDoesNot) {
  const std::string deadline =
      "The server did not answer within the reply deadline (1000 ms); the connection was dropped. Check the "
      "server and the network, or raise serverReplyDeadlineMs in the connection's options";
  connect_with(1 << 20, 1 << 20, std::chrono::milliseconds(1000));
  // A statement's reply that started and went silent: the whole read, the compact stream and the
  // line stream.
  peer_.script("/", stalls_after(kMeta + "[\"a\"],"));
  testing::expect_app_error([&] { provider_.execute_read("SELECT s FROM t", {}); }, AppErrorKind::CONN_011,
                            deadline);
  peer_.script("/", refused_line_format());
  peer_.script("/", stalls_after(kMeta + "[\"a\"],"));
  testing::expect_app_error([&] { stream("SELECT s FROM t"); }, AppErrorKind::CONN_011, deadline);
  // Reconnecting makes the provider forget the refused line format; without it the next stream
  // would not read the line-format body queued here.
  connect_with(1 << 20, 1 << 20, std::chrono::milliseconds(1000));
  peer_.script("/", stalls_after(stream_body(3)));
  testing::expect_app_error([&] { stream("SELECT s FROM t"); }, AppErrorKind::CONN_011, deadline);

  // A statement the server computes for longer than the deadline before its first byte runs on.
  PeerResponse slow = peer_ok(kMeta + "[\"a\"]]}");
  // The delay comes before the first byte and is three times the deadline. Since this statement
  // comes from the user, the wait counts as computing and the read must succeed.
  slow.head_delay = std::chrono::milliseconds(3000);
  peer_.script("/", slow);
  EXPECT_EQ(provider_.execute_read("SELECT s FROM t", {}).rows.size(), 1u);
  // The core's own reads are bounded before their first byte as well, a page of rows among them.
  peer_.script("/", slow);
  testing::expect_app_error([&] { provider_.list_databases(); }, AppErrorKind::CONN_011, deadline);
  // The same kind of read with the same slow reply now fails, so the source set on the provider
  // decides whether the wait for the first byte is limited.
  for (const StatementSource source : {StatementSource::Core, StatementSource::CoreRead}) {
    provider_.set_statement_source(source);
    peer_.script("/", slow);
    testing::expect_app_error([&] { provider_.execute_read("SELECT s FROM t LIMIT 100", {}); },
                              AppErrorKind::CONN_011, deadline);
  }
  // The source stays set until it is changed, so it is put back to User after the loop.
  provider_.set_statement_source(StatementSource::User);
}

TEST(ClickHouseTls, APrivateCaConnectsOnlyWithItsCaFile) {
  testing::TempDir dir;
  const std::string cert = (dir.path() / "server.crt").string();
  const std::string key = (dir.path() / "server.key").string();
  // The certificate signs itself, so the same file can later serve as the CA file. The test needs
  // the openssl command on the machine and stops here if it fails.
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                         "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                         key + " -out " + cert + " 2>/dev/null")
                            .c_str()),
            0);
  HttpPeer peer(testing::PeerTlsFiles{cert, key});
  peer.script("/", peer_ok("1\n"));

  ClickHouseProvider without{ProviderConnectionConfig{}};
  // Only the beginning of the message is compared, because the end carries the detail of the
  // failed request.
  try {
    without.connect(peer.base_url());
    ADD_FAILURE() << "a certificate of an unknown CA was accepted";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(AppErrorKind::CONN_001));
    EXPECT_EQ(error.message().rfind("ClickHouse connection handshake failed: ClickHouse request failed: ", 0),
              0u)
        << error.message();
  }

  ProviderConnectionConfig config;
  config.tls = ProviderTlsConfig{cert, std::nullopt, std::nullopt, true};
  ClickHouseProvider with{config};
  with.connect_with_config(peer.base_url(), config);
  EXPECT_TRUE(with.ping());
  ASSERT_NE(with.clone_shared(), nullptr);
  // The clone reaches the same peer, so it must have taken over the CA file along with the
  // connection.
  EXPECT_TRUE(with.clone_shared()->ping());
}

}  // namespace
}  // namespace quillmere
