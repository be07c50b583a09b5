#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "domain/database/cancel_report.h"
#include "domain/database/query_canceller.h"
#include "domain/database/query_result.h"
#include "domain/database/redis_records.h"
#include "domain/database/typed_param.h"
#include "providers/database/redis/redis_provider.h"
#include "resp_scripted_peer.h"
#include "support/error/app_error.h"

namespace quillmere::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kGood = "$2\r\nok\r\n";

std::string nested_arrays(int depth) {
  std::string deep;
  for (int i = 0; i < depth; ++i) deep += "*1\r\n";
  return deep + ":1\r\n";
}

std::unique_ptr<RedisProvider> connect_to(const RespScriptedPeer& peer,
                                          ProviderConnectionConfig config = {}) {
  auto provider = std::make_unique<RedisProvider>();
  provider->connect_with_config(peer.url(), std::move(config));
  return provider;
}

// The AppError `call` throws; a failure when it throws none.
AppError error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const AppError& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return AppError(AppErrorKind::QUERY_001, "");
}

std::string get(RedisProvider& provider) {
  return provider.console_exec("0", "GET k", {}, std::nullopt).rows.cell_json(0, 0).get<std::string>();
}

// A reply that is not RESP, or beyond a limit, drops the connection with its cause named; the
// next command opens a fresh connection and works.
TEST(RedisHostileServer, ABrokenReplyNamesItsCauseAndTheNextCommandReconnects) {
  const std::pair<std::string, const char*> cases[] = {
      {"?what\r\n", "unknown type byte 63"},
      // Past what a server may send (proto-max-bulk-len); a string within it but over the value cap
      // is read past and refused by the cap (RepliesBeyondTheCapsAreRefusedByName).
      {"$1000000000\r\n", "bulk length 1000000000 over the limit of 536870912 bytes"},
      {nested_arrays(600), "reply too deep (more than 512 nested aggregates)"},
      {"$2\r\nokXX", "bulk string not followed by CRLF"},
      {":12345678901234567890\r\n", "integer '12345678901234567890' out of the 64-bit range"},
  };
  Json answers = Json::array();
  for (const auto& [bytes, cause] : cases) {
    answers.push_back(RespScriptedPeer::answer(bytes));
    answers.push_back(RespScriptedPeer::answer(kGood));
  }
  const RespScriptedPeer peer(Json{{"GET", answers}});
  const auto provider = connect_to(peer);
  for (const auto& [bytes, cause] : cases) {
    SCOPED_TRACE(cause);
    const AppError error = error_of([&] { get(*provider); });
    EXPECT_EQ(error.code(), "CONN_011");
    EXPECT_NE(error.message().find(cause), std::string::npos) << error.message();
    EXPECT_EQ(get(*provider), "ok");
  }
}

// Push frames before a reply are set aside on every read path: a console line, the editor and a
// page read each get their own reply.
TEST(RedisHostileServer, PushFramesBeforeRepliesAreSetAside) {
  const std::string push = ">2\r\n+invalidate\r\n*1\r\n$1\r\nk\r\n";
  const RespScriptedPeer peer(
      {{"GET", {RespScriptedPeer::answer(push + push + kGood)}},
       {"HLEN", {RespScriptedPeer::answer(push + ":1\r\n")}},
       {"HSCAN", {RespScriptedPeer::answer(push + "*2\r\n$1\r\n0\r\n*2\r\n$1\r\nf\r\n$1\r\nv\r\n")}},
       {"SET", {RespScriptedPeer::answer(push + "+OK\r\n")}}});
  const auto provider = connect_to(peer);
  EXPECT_EQ(get(*provider), "ok");
  provider->set_string("0", "k", "v");
  const auto page = provider->hscan_paged("0", "h", 0, 10);
  EXPECT_EQ(page.total, 1u);
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].field, "f");
  EXPECT_TRUE(provider->ping());
}

// The core's own commands end at the reply deadline on a silent server; any reply that begins and
// then stalls ends there too, also a console line, which may otherwise wait as long as it needs.
TEST(RedisHostileServer, SilentAndStalledRepliesEndAtTheDeadline) {
  const RespScriptedPeer peer(
      {{"HLEN", {RespScriptedPeer::answer("", "stall"), RespScriptedPeer::answer(":0\r\n")}},
       {"GET",
        {RespScriptedPeer::answer("$10\r\nabc", "stall"), RespScriptedPeer::answer("*3\r\n:1\r\n", "stall"),
         RespScriptedPeer::answer(kGood)}},
       {"HSCAN", {RespScriptedPeer::answer("*2\r\n$1\r\n0\r\n*0\r\n")}}});
  ProviderConnectionConfig config;
  config.server_reply_deadline = 300ms;
  const auto provider = connect_to(peer, config);

  auto started = Clock::now();
  // The count is a courtesy of the page: its timeout fails the read, as a dropped connection.
  const AppError silent = error_of([&] { provider->hscan_paged("0", "h", 0, 10); });
  EXPECT_EQ(silent.code(), "CONN_011");
  EXPECT_NE(silent.message().find("timed out after 300 ms waiting for the server's reply"), std::string::npos)
      << silent.message();
  EXPECT_LT(Clock::now() - started, 3s);
  EXPECT_EQ(provider->hscan_paged("0", "h", 0, 10).items.size(), 0u);

  for (int i = 0; i < 2; ++i) {
    started = Clock::now();
    const AppError stalled = error_of([&] { get(*provider); });
    EXPECT_EQ(stalled.code(), "CONN_011");
    EXPECT_NE(stalled.message().find("the server's reply stalled for more than 300 ms"), std::string::npos)
        << stalled.message();
    EXPECT_LT(Clock::now() - started, 3s);
  }
  EXPECT_EQ(get(*provider), "ok");
}

// The reply deadline of the core's own reads is an end time: a server that drips its answer a
// byte at a time cannot stretch it, and the next command works on a fresh connection.
TEST(RedisHostileServer, ADrippedReplyEndsAtTheDeadline) {
  // About 160 bytes: 8 s at a byte per 50 ms.
  std::string page = "*2\r\n$1\r\n0\r\n*10\r\n";
  for (int i = 0; i < 10; ++i) page += "$8\r\nkey:" + std::to_string(1000 + i) + "\r\n";
  const RespScriptedPeer peer(
      Json{{"SCAN",
            {RespScriptedPeer::answer(page, "drip"), RespScriptedPeer::answer("*2\r\n$1\r\n0\r\n*0\r\n")}}});
  ProviderConnectionConfig config;
  config.server_reply_deadline = 300ms;
  const auto provider = connect_to(peer, config);
  const auto started = Clock::now();
  const AppError dripped = error_of([&] { provider->scan_keys_paged("0", "*", 0, 10); });
  EXPECT_EQ(dripped.code(), "CONN_011");
  EXPECT_NE(dripped.message().find("timed out after"), std::string::npos) << dripped.message();
  EXPECT_LT(Clock::now() - started, 3s);
  EXPECT_EQ(provider->scan_keys_paged("0", "*", 0, 10).items.size(), 0u);
}

// A key scan stopped by its cancel on a server that has stopped answering ends at once, long
// before its reply deadline, and the next command works on a fresh connection.
TEST(RedisHostileServer, ACancelledScanOnAStalledServerEndsAtOnce) {
  const RespScriptedPeer peer(
      Json{{"SCAN",
            {RespScriptedPeer::answer("", "stall"), RespScriptedPeer::answer("*2\r\n$1\r\n0\r\n*0\r\n")}}});
  ProviderConnectionConfig config;
  config.server_reply_deadline = 120s;
  const auto provider = connect_to(peer, config);
  auto scan =
      std::async(std::launch::async, [&] { return provider->scan_keys_paged("0", "*", 0, 10, "scan"); });
  const auto sent = [&] {
    const std::vector<std::string> seen = peer.log();
    return std::any_of(seen.begin(), seen.end(),
                       [](const std::string& line) { return line.rfind("SCAN", 0) == 0; });
  };
  for (int i = 0; i < 500 && !sent(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(sent());
  EXPECT_EQ(provider->query_canceller()->cancel("scan").outcome, CancelOutcome::Requested);
  ASSERT_EQ(scan.wait_for(20s), std::future_status::ready);
  EXPECT_THROW(scan.get(), AppError);
  EXPECT_EQ(provider->scan_keys_paged("0", "*", 0, 10).items.size(), 0u);
}

// One reply may cost at most the connection's caps: a long string is read past and refused with
// the value cap's own error on a connection that stays up (the next reply on it is read in step),
// a reply of many small values is refused with the result cap named, and the next command works.
TEST(RedisHostileServer, RepliesBeyondTheCapsAreRefusedByName) {
  std::string many = "*5000\r\n";
  for (int i = 0; i < 5000; ++i) many += ":1\r\n";
  const RespScriptedPeer peer(Json{{"GET",
                                    {RespScriptedPeer::answer("$5000\r\n" + std::string(5000, 'x') + "\r\n"),
                                     RespScriptedPeer::answer(many), RespScriptedPeer::answer(kGood)}}});
  ProviderConnectionConfig config;
  config.max_value_bytes = 1000;
  config.max_result_bytes = 100000;
  const auto provider = connect_to(peer, config);
  const AppError value = error_of([&] { get(*provider); });
  EXPECT_EQ(value.code(), "QUERY_001");
  EXPECT_EQ(
      value.message(),
      "Redis value is larger than the connection's value cap (1000 bytes): select a part of it, or raise "
      "maxValueBytes in the connection's options");
  const AppError result = error_of([&] { get(*provider); });
  EXPECT_NE(result.message().find("reply costing more than 100000 bytes over the limit"), std::string::npos)
      << result.message();
  EXPECT_EQ(get(*provider), "ok");
}

}  // namespace
}  // namespace quillmere::testing
