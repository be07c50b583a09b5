/*
 * Runs the TDS client over real sockets against a scripted server and checks rows, errors and
 * connection state. All tests but the handshake deadline one describe the server in JSON: rules
 * pair a request text with an answer, and further keys set packet size, login or encryption. The
 * client side is a coroutine that run_coro drives to its end. Tests of a single request go through
 * batch_on or connect_error, while those about state keep one connection over several requests.
 * Several then read the peer's transcript to see what reached the server.
 */
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "morvath/peer_harness.h"
#include "morvath/test_certs.h"

namespace asio = boost::asio;
using namespace morvath;
using nlohmann::json;
using Rows = std::vector<std::vector<TdsRow>>;

namespace {

// Answers "SELECT 1" with one int column and one row holding 1. Tests that need a slow server copy
// this rule and add a delay or stall to the copy.
const json kSelectOne = {
    {"match", "SELECT 1"},
    {"results", json::array({{{"columns", json::array({{{"name", "one"}, {"type", "int"}}})},
                              {"rows", json::array({json::array({1})})}}})}};

json connection_with(json rules, json extra = json::object()) {
  json c = {{"rules", std::move(rules)}};
  // Merges top-level keys, and those in extra win: a "rules" key there would replace the rules
  // given first.
  c.update(extra);
  return c;
}

// Opens a connection of its own for one batch and reads the whole response. The result is indexed
// by result set, then by row. The coroutine captures its arguments by reference, which holds
// because run_coro returns only with the finished result.
Rows batch_on(uint16_t port, TdsClientConfig config, const std::string& text) {
  return run_coro<Rows>([&]() -> asio::awaitable<Rows> {
    auto conn = co_await open_connection(port, config);
    co_return co_await collect(co_await tds_client_batch(*conn, text));
  });
}

// The mode comes from the first TLS event. With no such event the answer is "none", the same word
// the encryption table uses for a plain connection.
std::string tls_mode(const json& transcript) {
  for (const auto& e : transcript) {
    if (e["event"] == "tls") return e["mode"];
  }
  return "none";
}

// Returns the error by value so that callers can inspect it after the handler. The batch runs
// inside the same try, so an error from the request is caught as well as one from connecting.
TdsClientError connect_error(uint16_t port, TdsClientConfig config) {
  try {
    batch_on(port, std::move(config), "SELECT 1");
  } catch (const TdsClientError& e) {
    return e;
  }
  // Records the failure without ending the test; the error returned next only gives the caller
  // something to compare.
  ADD_FAILURE() << "the connection did not fail";
  return TdsClientError::protocol("none");
}

}  // namespace

TEST(TdsClientPeer, EncryptionFollowsTheLevelAndTheServerAnswer) {
  using L = TdsEncryptionLevel;
  struct Case {
    L level;
    const char* server;
    const char* outcome;  // "full", "login_only", "none" or "refused"
  };
  // Each row pairs what the client wants with what the server answers. When the server has no
  // encryption, Required refuses while On and LoginOnly go on in plain text. LoginOnly becomes
  // full encryption when the server says "on" or "required". NotSupported is refused by exactly
  // those two answers.
  const Case cases[] = {
      {L::Required, "on", "full"},
      {L::Required, "off", "full"},
      {L::Required, "required", "full"},
      {L::Required, "not_supported", "refused"},
      {L::On, "on", "full"},
      {L::On, "off", "full"},
      {L::On, "not_supported", "none"},
      {L::NotSupported, "not_supported", "none"},
      {L::NotSupported, "off", "none"},
      {L::NotSupported, "required", "refused"},
      {L::NotSupported, "on", "refused"},
      {L::LoginOnly, "off", "login_only"},
      {L::LoginOnly, "on", "full"},
      {L::LoginOnly, "required", "full"},
      {L::LoginOnly, "not_supported", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " / " + std::to_string(static_cast<int>(c.level)));
    // The prelogin answer is part of the script, so each case needs its own peer.
    tdspeer::TdsPeer peer(
        peer_script(connection_with({kSelectOne}, {{"prelogin", {{"encryption", c.server}}}})));
    auto config = peer_config();
    config.encryption = c.level;
    if (std::string(c.outcome) == "refused") {
      EXPECT_EQ(connect_error(peer.port(), config).kind(), TdsErrorKind::Tls);
      // A refused connection has no rows and no mode to compare.
      continue;
    }
    Rows rows = batch_on(peer.port(), config, "SELECT 1");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].get_i32(0), 1);
    EXPECT_EQ(tls_mode(peer.transcript()), c.outcome);
  }
}

TEST(TdsClientPeer, ServerCertificatesAreVerified) {
  // One peer serves all the attempts below, so a handshake the client breaks off must leave it
  // able to accept the next connection.
  tdspeer::TdsPeer peer(peer_script(connection_with({kSelectOne})));
  auto wrong_ca = peer_config();
  wrong_ca.trust_ca_file = test_certificates().other_ca_cert;
  EXPECT_EQ(connect_error(peer.port(), wrong_ca).kind(), TdsErrorKind::Tls);

  // The authority is the right one here, and only the name differs from those in the certificate.
  auto wrong_host = peer_config();
  wrong_host.host = "db.example.test";
  TdsClientError e = connect_error(peer.port(), wrong_host);
  EXPECT_EQ(e.kind(), TdsErrorKind::Tls);
  EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();

  // The certificate has to hold for the address too, since verification is still on.
  auto by_address = peer_config();
  by_address.host = "127.0.0.1";
  EXPECT_EQ(batch_on(peer.port(), by_address, "SELECT 1").size(), 1u);

  // Neither the issuer nor the name is checked in this mode: the CA file is dropped and the host
  // is the one refused above.
  auto any = peer_config();
  any.trust_ca_file.reset();
  any.trust_any_certificate = true;
  any.host = "db.example.test";
  EXPECT_EQ(batch_on(peer.port(), any, "SELECT 1").size(), 1u);

  // The CA file from peer_config() is still set, and naming an authority while trusting any
  // certificate is a contradiction. It is reported as a configuration error, not a TLS one.
  auto both = peer_config();
  both.trust_any_certificate = true;
  EXPECT_EQ(connect_error(peer.port(), both).kind(), TdsErrorKind::Config);
}

TEST(TdsClientPeer, RefusedLoginGivesTheServerError) {
  tdspeer::TdsPeer peer(peer_script(connection_with({kSelectOne})));
  auto config = peer_config();
  config.authentication = TdsSqlLogin{"qm", "wrong-password"};
  TdsClientError e = connect_error(peer.port(), config);
  EXPECT_EQ(e.kind(), TdsErrorKind::Server);
  EXPECT_EQ(e.server_number(), 18456u);
  EXPECT_EQ(e.server_severity(), 14);
  EXPECT_EQ(e.text(), "Login failed for user 'qm'.");
  // The password that was tried must not show up in the error text.
  EXPECT_EQ(std::string(e.what()).find("wrong-password"), std::string::npos);
}

TEST(TdsClientPeer, RoutingGivesTheAlternativeAddress) {
  json c = connection_with({kSelectOne});
  // The route is sent with the login answer. The client does not follow it but throws a routing
  // error with host and port, leaving the new connection to the caller.
  c["login"] = {
      {"user", "qm"}, {"password", "qmpass"}, {"route", {{"host", "replica.example.test"}, {"port", 14330}}}};
  tdspeer::TdsPeer peer(peer_script(c));
  TdsClientError e = connect_error(peer.port(), peer_config());
  EXPECT_EQ(e.kind(), TdsErrorKind::Routing);
  EXPECT_EQ(e.routing_host(), "replica.example.test");
  EXPECT_EQ(e.routing_port(), 14330);
  EXPECT_STREQ(e.what(),
               "Server requested a connection to an alternative address: `replica.example.test:14330`");
}

TEST(TdsClientPeer, LoginCarriesTheConfiguredFields) {
  tdspeer::TdsPeer peer(peer_script(connection_with({kSelectOne})));
  auto config = peer_config();
  config.database = "sales";
  batch_on(peer.port(), config, "SELECT 1");
  // Stays null if no login was recorded, and then the comparisons below fail rather than crash.
  json login;
  for (const auto& e : peer.transcript()) {
    if (e["event"] == "login") login = e;
  }
  EXPECT_EQ(login["tds_version"], "0x74000004");
  EXPECT_EQ(login["packet_size"], 4096);
  EXPECT_EQ(login["user"], "qm");
  EXPECT_EQ(login["password_ok"], true);
  EXPECT_EQ(login["database"], "sales");
  EXPECT_EQ(login["server"], "localhost");
  EXPECT_EQ(login["library"], "morvath");
  // The name sent in the TLS handshake must be the configured host, the same one the login carries
  // as its server.
  for (const auto& e : peer.transcript()) {
    if (e["event"] == "tls") {
      EXPECT_EQ(e["sni"], "localhost");
    }
  }
}

TEST(TdsClientPeer, OutOfSyncConnectionRefusesRequests) {
  tdspeer::TdsPeer peer(peer_script(connection_with({kSelectOne})));
  run_coro<int>([&]() -> asio::awaitable<int> {
    auto conn = co_await open_connection(peer.port(), peer_config());
    // Sets by hand the flag that a timed-out read leaves behind, so the refusal can be tested
    // without a stall.
    conn->out_of_sync()->store(true);
    try {
      co_await tds_client_batch(*conn, "SELECT 1");
      // ADD_FAILURE is used because FAIL and the ASSERT macros contain a plain return, which a
      // coroutine may not have.
      ADD_FAILURE() << "a request went out on an out-of-sync connection";
    } catch (const TdsClientError& e) {
      EXPECT_EQ(e.text(),
                "connection was left out of sync with the server by a command timeout (the previous response "
                "is only "
                "partly read) and can no longer be used; open a new connection");
    }
    co_return 0;
  });
}

// A server that stops in the middle of a response, neither sending nor closing, is given up at the
// read deadline; the rows before the stall arrive, and the connection is out of sync from then on.
TEST(TdsClientPeer, AResponseThatStallsHalfWayEndsAtTheReadDeadline) {
  json stalling = kSelectOne;
  // The stall of 20 s is far longer than the 300 ms deadline and the 5 s bound checked below, so
  // waiting for the server to go on would fail the test.
  stalling["stall_ms"] = 20000;
  tdspeer::TdsPeer peer(peer_script(connection_with({stalling})));
  TdsClientConfig config = peer_config();
  config.read_timeout = std::chrono::milliseconds(300);
  run_coro<int>([&]() -> asio::awaitable<int> {
    auto conn = co_await open_connection(peer.port(), config);
    TdsTokenStream stream = co_await tds_client_batch(*conn, "SELECT 1");
    // Counts what the stream hands out before the stall. The loop also stops at 10, so a stream
    // that kept yielding would reach the failure below instead of running on.
    int items = 0;
    const auto started = std::chrono::steady_clock::now();
    try {
      while (items < 10 && co_await stream.next()) ++items;
      ADD_FAILURE() << "the stalled response read as complete";
    } catch (const TdsClientError& e) {
      EXPECT_EQ(e.kind(), TdsErrorKind::Io);
      EXPECT_EQ(e.io_kind(), TdsIoKind::TimedOut);
      EXPECT_STREQ(
          e.what(),
          "An error occurred during the attempt of performing I/O: the server sent nothing for 300ms in "
          "the middle of a response");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(items, 2);  // the columns and the one row
    // The client set the flag itself this time; the rest of the response may still arrive and
    // would be taken for the answer to a later request.
    EXPECT_TRUE(conn->out_of_sync()->load());
    co_return 0;
  });
}

// The deadline does not bound the wait for a response's first byte: a statement may run long
// before it answers.
TEST(TdsClientPeer, ALateResponseIsReadWhateverTheReadDeadline) {
  json late = kSelectOne;
  // The answer starts after 600 ms, three times the read deadline below. If the deadline covered
  // this wait, batch_on would throw.
  late["delay_ms"] = 600;
  tdspeer::TdsPeer peer(peer_script(connection_with({late})));
  TdsClientConfig config = peer_config();
  config.read_timeout = std::chrono::milliseconds(200);
  const Rows rows = batch_on(peer.port(), config, "SELECT 1");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 1u);
  EXPECT_EQ(rows[0][0].get_i32(0), 1);
}

TEST(TdsClientPeer, TypesDecodeAlikeWhateverThePacketsAndDelivery) {
  json rule = {{"match", "SELECT types"}, {"results", json::array({types_result()})}};
  std::vector<Rows> seen;
  // The same response comes in large packets, in small ones, and in small ones delivered byte by
  // byte, so values get split at many different places. The decoded cells must not depend on
  // where.
  for (json knobs : {json{{"packet_size", 4096}}, json{{"packet_size", 512}},
                     json{{"packet_size", 512}, {"delivery", "byte"}}}) {
    tdspeer::TdsPeer peer(peer_script(connection_with({rule}, knobs)));
    seen.push_back(batch_on(peer.port(), peer_config(), "SELECT types"));
  }
  // The first run is the reference for the others, so its shape is checked before it is indexed.
  ASSERT_EQ(seen[0].size(), 1u);
  ASSERT_EQ(seen[0][0].size(), 1u);
  for (const auto& other : seen) {
    ASSERT_EQ(other.size(), 1u);
    ASSERT_EQ(other[0].size(), 1u);
    EXPECT_EQ(other[0][0].cells(), seen[0][0][0].cells());
  }
  const TdsRow& row = seen[0][0][0];
  const auto& cols = *row.columns();
  EXPECT_EQ(cols[0].name, "c_int");
  EXPECT_EQ(row.get_i32(0), 42);
  EXPECT_EQ(row.get_i64(1), -9000000000);
  EXPECT_EQ(row.get_i16(2), -7);
  EXPECT_EQ(row.get_u8(3), 255);
  EXPECT_EQ(row.get_bit(4), true);
  EXPECT_EQ(row.get_f64(5), 1.5);
  EXPECT_EQ(row.get_f32(6), 0.25f);
  // Money is held in ten-thousandths, so 123456 stands for 12.3456.
  EXPECT_EQ(row.cell(7).money_ten_thousandths(), 123456);
  EXPECT_EQ(tds_numeric_to_text(row.cell(8).as<TdsNumeric>()), "-123.45");
  // Text comes back as UTF-8, with the accented letter as two bytes.
  EXPECT_EQ(row.get_str(9), "h\xC3\xA9llo");
  EXPECT_EQ(row.get_str(10), "long text value");
  EXPECT_EQ(row.get_str(11), "caf\xC3\xA9");
  EXPECT_EQ(row.cell(12).as<std::vector<uint8_t>>(), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(row.cell(13).as<TdsGuid>(), (TdsGuid{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23,
                                                 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
  // Days are counted from 0001-01-01 as day 0.
  EXPECT_EQ(row.cell(14).as<uint32_t>(), 738944u);  // 2024-02-29
  // In units of 100 ns, this is 49530.1234567 seconds after midnight, or 13:45:30.1234567.
  EXPECT_EQ(row.cell(15).as<TdsTime>().increments, 495301234567ull);
  // The time is held in UTC with the offset beside it: 11:45:30 and 120 minutes stand for 13:45:30
  // local time. The unsigned long long factors keep the products from overflowing an int.
  const auto& dto = row.cell(17).as<TdsDatetimeOffset>();
  EXPECT_EQ(dto.offset_minutes, 120);
  EXPECT_EQ(dto.utc.time.increments, 11ull * 3600 * 10000000 + 45 * 60 * 10000000ull + 30 * 10000000ull);
  // This type counts 300 ticks a second: 49530 seconds give 14859000.
  EXPECT_EQ(row.cell(18).as<TdsDatetime>().ticks, (13u * 3600 + 45 * 60 + 30) * 300);
  EXPECT_TRUE(row.cell(19).is_null());
}

TEST(TdsClientPeer, ParameterisedCallReachesThePeerDecoded) {
  // The rule returns no result sets, because the test is about the request as the server decoded
  // it.
  json rule = {{"match", "SELECT @P1, @P2"}, {"results", json::array()}};
  tdspeer::TdsPeer peer(peer_script(connection_with({rule})));
  run_coro<int>([&]() -> asio::awaitable<int> {
    auto conn = co_await open_connection(peer.port(), peer_config());
    std::vector<TdsValue> params = {TdsValue::i32(42), TdsValue::string("hi")};
    co_await collect(co_await tds_client_query(*conn, "SELECT @P1, @P2", params));
    co_return 0;
  });
  json rpc;
  for (const auto& e : peer.transcript()) {
    if (e["event"] == "rpc") rpc = e;
  }
  // Procedure 10 is sp_executesql in TDS, which takes the statement and the parameter declarations
  // before the values.
  EXPECT_EQ(rpc["proc"], 10);
  // The declarations are derived from the values: a 32-bit integer becomes int and a string
  // nvarchar(4000). Names follow position, so the first value is @P1.
  EXPECT_EQ(rpc["params"], json::parse(R"json([
    {"name": "@stmt", "type": "nvarchar(4000)", "value": "SELECT @P1, @P2"},
    {"name": "@params", "type": "nvarchar(4000)", "value": "@P1 int,@P2 nvarchar(4000)"},
    {"name": "@P1", "type": "int", "value": 42},
    {"name": "@P2", "type": "nvarchar(4000)", "value": "hi"}])json"));
}

TEST(TdsClientPeer, CompletionCountsAddUp) {
  // The server reports two completions for one statement text. Each count is kept separately and
  // in order, and the total is 2 + 3 = 5.
  json rule = {{"match", "UPDATE t SET x = 1"}, {"done_counts", {2, 3}}};
  tdspeer::TdsPeer peer(peer_script(connection_with({rule})));
  auto counts = run_coro<std::vector<uint64_t>>([&]() -> asio::awaitable<std::vector<uint64_t>> {
    auto conn = co_await open_connection(peer.port(), peer_config());
    std::vector<TdsValue> none;
    co_return co_await tds_client_execute(*conn, "UPDATE t SET x = 1", none);
  });
  EXPECT_EQ(counts, (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(tds_execute_result_total(counts), 5u);
}

TEST(TdsClientPeer, TransactionDescriptorRidesInTheNextRequests) {
  // The descriptor is eight bytes read low byte first, so 01 02 ... 08 becomes 0x0807060504030201.
  json rules = {
      {{"match", "BEGIN TRANSACTION"}, {"transaction", "begin"}, {"descriptor", "0102030405060708"}},
      {{"match", "COMMIT"}, {"transaction", "commit"}, {"descriptor", "0102030405060708"}},
      kSelectOne};
  tdspeer::TdsPeer peer(peer_script(connection_with(rules)));
  std::vector<uint64_t> descriptors =
      run_coro<std::vector<uint64_t>>([&]() -> asio::awaitable<std::vector<uint64_t>> {
        auto conn = co_await open_connection(peer.port(), peer_config());
        std::vector<uint64_t> seen;
        for (const char* text : {"BEGIN TRANSACTION", "SELECT 1", "COMMIT", "SELECT 1"}) {
          co_await collect(co_await tds_client_batch(*conn, text));
          // Noted after each response: begin sets the descriptor, the select leaves it alone and
          // commit puts it back to 0.
          seen.push_back(conn->transaction_descriptor());
        }
        co_return seen;
      });
  EXPECT_EQ(descriptors, (std::vector<uint64_t>{0x0807060504030201ull, 0x0807060504030201ull, 0, 0}));
  std::vector<std::string> sent;
  for (const auto& e : peer.transcript()) {
    if (e["event"] == "batch") sent.push_back(e["descriptor"]);
  }
  // Each request carries the descriptor as it stood before sending, so this list runs one step
  // behind the other. BEGIN still goes out with zeros, and COMMIT still names the transaction it
  // ends.
  EXPECT_EQ(sent, (std::vector<std::string>{"0000000000000000", "0807060504030201", "0807060504030201",
                                            "0000000000000000"}));
}

TEST(TdsClientPeer, StatementErrorComesAfterTheResponseAndKeepsTheConnection) {
  json rule = {{"match", "SELECT bad"},
               {"error", {{"number", 207}, {"class", 16}, {"message", "Invalid column name 'bad'."}}}};
  tdspeer::TdsPeer peer(peer_script(connection_with({rule, kSelectOne})));
  run_coro<int>([&]() -> asio::awaitable<int> {
    auto conn = co_await open_connection(peer.port(), peer_config());
    try {
      co_await collect(co_await tds_client_batch(*conn, "SELECT bad"));
      ADD_FAILURE() << "no error";
    } catch (const TdsClientError& e) {
      EXPECT_EQ(e.server_number(), 207u);
      EXPECT_EQ(e.text(), "Invalid column name 'bad'.");
    }
    // An error of class 16 ends the statement only. The response has been read to its end, so the
    // same connection can take the next request.
    EXPECT_FALSE(conn->fatal_server_error());
    auto rows = co_await collect(co_await tds_client_batch(*conn, "SELECT 1"));
    EXPECT_EQ(rows.at(0).at(0).get_i32(0), 1);
    co_return 0;
  });
}

TEST(TdsClientPeer, AbandonedResponseIsDrainedBeforeTheNextRequest) {
  json rule = {{"match", "SELECT types"}, {"results", json::array({types_result(), types_result()})}};
  // Small packets and two result sets leave much of the response unread when the stream is
  // dropped.
  tdspeer::TdsPeer peer(peer_script(connection_with({rule, kSelectOne}, {{"packet_size", 512}})));
  run_coro<int>([&]() -> asio::awaitable<int> {
    auto conn = co_await open_connection(peer.port(), peer_config());
    {
      TdsTokenStream stream = co_await tds_client_batch(*conn, "SELECT types");
      co_await stream.next();  // the first column metadata only
    }
    // Dropping the stream reads nothing, so the response is still open. The next batch has to read
    // the rest away first, or it would take leftover rows for its own answer.
    EXPECT_TRUE(conn->reading_response());
    auto rows = co_await collect(co_await tds_client_batch(*conn, "SELECT 1"));
    EXPECT_EQ(rows.at(0).at(0).get_i32(0), 1);
    EXPECT_FALSE(conn->reading_response());
    co_return 0;
  });
}

TEST(TdsClientPeer, ConnectionClosedMidResponseFails) {
  json rule = {
      {"match", "SELECT types"}, {"results", json::array({types_result()})}, {"close_mid_response", true}};
  tdspeer::TdsPeer peer(peer_script(connection_with({rule})));
  // A response cut short must be an error, never a shorter set of rows.
  EXPECT_THROW(batch_on(peer.port(), peer_config(), "SELECT types"), TdsClientError);
}

TEST(TdsClientPeer, AttentionIsOnePacketAndItsAcknowledgementClearsTheFlag) {
  // The rule sends its results and then stalls for 5 s, so the request is still open when the
  // attention goes out.
  json rule = {{"match", "WAITFOR DELAY '00:01'"},
               {"results", json::array({types_result()})},
               {"stall_ms", 5000},
               {"attention", "ack"}};
  tdspeer::TdsPeer peer(peer_script(connection_with({rule, kSelectOne})));
  run_coro<int>([&]() -> asio::awaitable<int> {
    auto conn = co_await open_connection(peer.port(), peer_config());
    TdsTokenStream stream = co_await tds_client_batch(*conn, "WAITFOR DELAY '00:01'");
    co_await stream.next();
    // Compared after the attention to show that it used one packet. The cast below lets the number
    // wrap from 255 to 0.
    uint8_t packet_number = conn->next_packet_number();
    bool completed = co_await tds_send_attention_and_drain(*conn);
    EXPECT_TRUE(completed);  // a row was already on its way
    EXPECT_FALSE(conn->attention_unacknowledged());
    EXPECT_EQ(conn->next_packet_number(), static_cast<uint8_t>(packet_number + 1));
    // The connection is usable again only because the acknowledgement was read and nothing of the
    // old response is left.
    auto rows = co_await collect(co_await tds_client_batch(*conn, "SELECT 1"));
    EXPECT_EQ(rows.at(0).at(0).get_i32(0), 1);
    co_return 0;
  });
  int attentions = 0;
  // The comparison counts as 0 or 1.
  for (const auto& e : peer.transcript()) attentions += e["event"] == "attention";
  EXPECT_EQ(attentions, 1);
}

TEST(TdsClientPeer, HandshakeDeadline) {
  asio::io_context io;
  // Listens but never accepts. The system still completes the TCP connection, so the client
  // connects and then waits in vain for an answer to its prelogin. Port 0 lets the system pick a
  // free one.
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto config = peer_config();
  config.handshake_timeout = std::chrono::milliseconds(200);
  try {
    run_coro<int>([&]() -> asio::awaitable<int> {
      co_await open_connection(silent.local_endpoint().port(), config);
      co_return 0;
    });
    // FAIL may be used here because its return leaves the test body, not the coroutine.
    FAIL() << "no time-out";
  } catch (const TdsClientError& e) {
    EXPECT_EQ(e.io_kind(), TdsIoKind::TimedOut);
    EXPECT_EQ(e.text(),
              "the connection handshake (prelogin, TLS negotiation and login) did not complete within 200ms");
  }
}

TEST(TdsClientPeer, AttentionAcknowledgedLateOrNever) {
  using namespace asio::experimental::awaitable_operators;
  for (const char* answer : {"late", "never"}) {
    SCOPED_TRACE(answer);
    json rule = {{"match", "WAITFOR DELAY '00:01'"},
                 {"results", json::array({types_result()})},
                 {"stall_ms", 5000},
                 {"attention", answer},
                 {"late_ms", 200}};
    tdspeer::TdsPeer peer(peer_script(connection_with({rule, kSelectOne})));
    run_coro<int>([&]() -> asio::awaitable<int> {
      auto conn = co_await open_connection(peer.port(), peer_config());
      TdsTokenStream stream = co_await tds_client_batch(*conn, "WAITFOR DELAY '00:01'");
      co_await stream.next();
      // Two seconds lie between the late acknowledgement at 200 ms and the end of the 5 s stall,
      // so each answer has one clear winner.
      asio::steady_timer deadline(co_await asio::this_coro::executor, std::chrono::seconds(2));
      // Runs both and cancels the loser. Index 0 means the drain finished first, index 1 that the
      // timer did.
      auto outcome =
          co_await (tds_send_attention_and_drain(*conn) || deadline.async_wait(asio::use_awaitable));
      if (std::string(answer) == "late") {
        EXPECT_EQ(outcome.index(), 0u);
        EXPECT_FALSE(conn->attention_unacknowledged());
        auto rows = co_await collect(co_await tds_client_batch(*conn, "SELECT 1"));
        EXPECT_EQ(rows.at(0).at(0).get_i32(0), 1);
      } else {
        // Cancelling the drain does not take back the attention already sent. The flag stays set,
        // and the next request is refused, since a late acknowledgement could be mixed up with its
        // answer.
        EXPECT_EQ(outcome.index(), 1u);
        EXPECT_TRUE(conn->attention_unacknowledged());
        try {
          co_await tds_client_batch(*conn, "SELECT 1");
          ADD_FAILURE() << "a request went out on an unacknowledged attention";
        } catch (const TdsClientError& e) {
          EXPECT_EQ(e.text(),
                    "an attention on this connection was never acknowledged (part of a response is still on "
                    "the wire) "
                    "and the connection can no longer be used; open a new connection");
        }
      }
      co_return 0;
    });
  }
}

TEST(TdsClientPeer, SevereServerErrorIsRecordedAsFatal) {
  json rule = {{"match", "SELECT doom"},
               {"error", {{"number", 823}, {"class", 24}, {"message", "I/O error"}}}};
  tdspeer::TdsPeer peer(peer_script(connection_with({rule}, {{"packet_size", 512}})));
  run_coro<int>([&]() -> asio::awaitable<int> {
    auto conn = co_await open_connection(peer.port(), peer_config());
    // The login asks for 4096 bytes, but the size the server sets is the one that counts
    // afterwards.
    EXPECT_EQ(conn->packet_size(), 512u);
    bool failed = false;
    try {
      co_await collect(co_await tds_client_batch(*conn, "SELECT doom"));
    } catch (const TdsClientError& e) {
      // The error still reaches the caller like any other; the record on the connection comes on
      // top of it.
      failed = e.server_severity() == 24;
    }
    EXPECT_TRUE(failed);
    // The default value turns a missing record into failed comparisons instead of a read of an
    // empty optional.
    auto fatal = conn->fatal_server_error().value_or(TdsFatalServerError{});
    EXPECT_EQ(fatal.number, 823u);
    EXPECT_EQ(fatal.severity, 24);
    co_return 0;
  });
}
