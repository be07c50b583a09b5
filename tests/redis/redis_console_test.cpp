/*
 * Checks the text and reply helpers behind the Redis console by calling them on literals, without
 * opening a connection. A typed line is split into words, and those words decide how the command
 * is classified, whether its range can be paged, how long it may block and whether it is refused.
 * Other tests cover the way back: names, numbers, long values and whole replies turned into shown
 * text and tables. Most tests walk a table of inputs, with SCOPED_TRACE naming the failing row,
 * and no state passes between them, so they can run in any order.
 */
#include "providers/database/redis/redis_console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "domain/database/typed_param.h"
#include "providers/database/redis/redis_binary_name.h"
#include "providers/database/redis/redis_classify.h"
#include "providers/database/redis/redis_key_listing.h"
#include "providers/database/redis/redis_reply_convert.h"
#include "providers/database/redis/redis_value_text.h"
#include "providers/database/redis/resp/redis_url.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

using Words = std::vector<std::string>;

TEST(RedisConsole, TokenizesQuotesEscapesAndWhiteSpace) {
  // Double quotes decode escapes, single quotes decode just \', and outside quotes a backslash is
  // an ordinary character, so ab\s stays as typed. An escape with no meaning loses its backslash:
  // \q gives q, and \xg1 gives xg1 because g is no hex digit. The UTF-8 no-break and ideographic
  // spaces separate words outside quotes but are kept inside them. The length 4 on the expected
  // string keeps the NUL byte, at which a plain literal would end.
  const std::pair<const char*, Words> cases[] = {
      {"SET k \"hello world\"", {"SET", "k", "hello world"}},
      {"  GET\tk  ", {"GET", "k"}},
      {"ab\"c d\"", {"abc d"}},
      {"SET k \"it's\" 'say \"hi\"'", {"SET", "k", "it's", "say \"hi\""}},
      {"HSET h ab\\s v", {"HSET", "h", "ab\\s", "v"}},
      {"RPUSH l a \"\" b", {"RPUSH", "l", "a", "", "b"}},
      {"SET k ''", {"SET", "k", ""}},
      {"GET\xC2\xA0k\xE3\x80\x80x", {"GET", "k", "x"}},
      {"SET k \"a\xC2\xA0\tb\"", {"SET", "k", "a\xC2\xA0\tb"}},
      {R"(SET k "q\"uote \\ back")", {"SET", "k", "q\"uote \\ back"}},
      {R"(SET k "\n\r\t\b\a")", {"SET", "k", "\n\r\t\b\a"}},
      {R"(SET k "\x41\xfe\x00z")", {"SET", "k", std::string("A\xfe\0z", 4)}},
      {R"(SET k "\xg1 \q")", {"SET", "k", "xg1 q"}},
      {R"(SET k 'it\'s \n \x41')", {"SET", "k", "it's \\n \\x41"}},
      {"   ", {}},
  };
  for (const auto& [text, words] : cases) {
    SCOPED_TRACE(text);
    // An optional is compared with a list here, so the blank row must give an empty list;
    // std::nullopt, the sign of bad quoting, would fail it.
    EXPECT_EQ(tokenize_console_command(text), words);
  }
}

TEST(RedisConsole, UnbalancedOrRunOnQuotesAreInvalidArguments) {
  // A quote may open inside a word, but once closed it must be followed by white space or the end
  // of the line, which is why "a"b and ""x fail. In "a\" the last quote is escaped, so the word is
  // still open when the line ends.
  for (const char* text : {"SET k \"unclosed tail", "SET k 'open", "SET k \"a\"b", "SET k 'a'b",
                           "SET k \"a\\\"", "SET k \"\"x"}) {
    SCOPED_TRACE(text);
    // The tokenizer reports bad quoting by an empty optional; split_console_command turns the same
    // inputs into an AppError.
    EXPECT_EQ(tokenize_console_command(text), std::nullopt);
    try {
      split_console_command(text);
      ADD_FAILURE() << "no error";
    } catch (const AppError& error) {
      EXPECT_EQ(error.code(), "QUERY_001");
      EXPECT_EQ(error.message(), "Invalid argument(s)");
    }
  }
}

TEST(RedisConsole, EmptyCommandWordIsRefused) {
  // The last two rows are well quoted and do yield words, but the first word is empty, so there is
  // no command to run even with GET behind it.
  for (const char* text : {"", "   ", "\"\" ''", "\"\" GET k"}) {
    SCOPED_TRACE(text);
    try {
      split_console_command(text);
      ADD_FAILURE() << "no error";
    } catch (const AppError& error) {
      EXPECT_EQ(error.code(), "QUERY_001");
      EXPECT_EQ(error.message(), "Empty command");
    }
  }
}

TEST(RedisConsole, ClassifiesByCommandAndSubcommand) {
  // Read-only and kind are separate answers: WAIT is Utility and still read-only. Case does not
  // matter, and for container commands the later words decide: ACL LOG 10 reads while ACL LOG
  // reset writes. STORE turns SORT into a write when it stands as an option after the key; as the
  // key itself, or as part of STOREX, it does not. EVAL is not read-only even for a script that
  // just reads, whereas EVAL_RO is.
  const std::tuple<const char*, bool, StatementKind> cases[] = {
      {"get user:1", true, StatementKind::Read},
      {"CONFIG", false, StatementKind::Unknown},
      {"config get maxmemory", true, StatementKind::Read},
      {"CONFIG SET maxmemory 1gb", false, StatementKind::Write},
      {"SORT k LIMIT 0 10 STORE dst", false, StatementKind::Write},
      {"SORT k STOREX d", true, StatementKind::Read},
      {"SORT STORE k", true, StatementKind::Read},
      {"ACL LOG reset", false, StatementKind::Write},
      {"ACL LOG 10", true, StatementKind::Read},
      {"client list", true, StatementKind::Read},
      {"CLIENT KILL TYPE normal", false, StatementKind::Write},
      {"flushdb", false, StatementKind::Ddl},
      {"MULTI", false, StatementKind::Tcl},
      {"EVAL_RO x 0", true, StatementKind::Read},
      {"evalsha_ro abc 0", true, StatementKind::Read},
      {"FCALL_RO f 0", true, StatementKind::Read},
      {"EVAL \"redis.call('get', 'k')\" 0", false, StatementKind::Utility},
      {"FCALL f 0", false, StatementKind::Utility},
      {"SORT_RO k", true, StatementKind::Read},
      {"HRANDFIELD h 2", true, StatementKind::Read},
      {"XINFO STREAM s", true, StatementKind::Read},
      {"XGROUP CREATE s g $", false, StatementKind::Write},
      {"OBJECT ENCODING k", true, StatementKind::Read},
      {"MEMORY USAGE k", true, StatementKind::Read},
      {"MEMORY PURGE", false, StatementKind::Write},
      {"FUNCTION LOAD x", false, StatementKind::Write},
      {"PUBLISH c m", false, StatementKind::Write},
      {"WAIT 0 0", true, StatementKind::Utility},
      {"DEBUG SLEEP 0", false, StatementKind::Utility},
      {"ZRANGEBYSCORE z 0 1", true, StatementKind::Read},
      {"ZUNIONSTORE d 1 z", false, StatementKind::Write},
      {"NOSUCH", false, StatementKind::Unknown},
      {"   ", false, StatementKind::Unknown},
  };
  for (const auto& [text, read_only, kind] : cases) {
    SCOPED_TRACE(text);
    const StatementClassification classification = classify_redis_command(text);
    EXPECT_EQ(classification.is_read_only, read_only);
    EXPECT_EQ(classification.kind, kind);
  }
}

TEST(RedisConsole, PagesOnlyFullRanges) {
  EXPECT_EQ(redis_paging_eligibility("LRANGE k 0 -1"), PagingEligibility::Eligible);
  // Score, name and reversed ranges read by their own rules: a position window would change them.
  for (const char* line : {"ZRANGE z 0 -1 BYSCORE", "zrange z 0 -1 bylex", "ZRANGE z 0 -1 REV WITHSCORES",
                           "ZRANGE z 0 -1 BYSCORE LIMIT 0 5"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(redis_paging_eligibility(line), PagingEligibility::HasOwnLimit);
    // Eligibility and rewriting must agree: a line that is not Eligible gets no rewritten form, so
    // the caller cannot page it by mistake.
    EXPECT_EQ(rewrite_range_for_page(line, 1, 1), std::nullopt);
  }
  // Bounds other than 0 -1 count as a limit the user chose, and an empty line is put in the same
  // group rather than under NotPageable.
  EXPECT_EQ(redis_paging_eligibility("LRANGE k 0 10"), PagingEligibility::HasOwnLimit);
  EXPECT_EQ(redis_paging_eligibility("hgetall h"), PagingEligibility::NotPageable);
  EXPECT_EQ(redis_paging_eligibility(""), PagingEligibility::HasOwnLimit);

  // Range ends are inclusive, so offset 100 with 50 rows ends at 100 + 50 - 1 = 149.
  EXPECT_EQ(rewrite_range_for_page("LRANGE k 0 -1", 100, 50), "LRANGE k 100 149");
  // The command word comes back in upper case, while the remaining words keep the case they were
  // typed in.
  EXPECT_EQ(rewrite_range_for_page("zrange board 0 -1 withscores", 100, 50),
            "ZRANGE board 100 149 withscores");
  // A page size of 0 is treated as 1. Taken literally it would give 7 to 6, an empty range.
  EXPECT_EQ(rewrite_range_for_page("LRANGE list 0 -1", 7, 0), "LRANGE list 7 7");
  EXPECT_EQ(rewrite_range_for_page("LRANGE list 0 10", 0, 25), std::nullopt);
  EXPECT_EQ(rewrite_range_for_page("GET k", 0, 25), std::nullopt);
}

TEST(RedisConsole, ConsoleWordsReadBackUnchanged) {
  // These arguments hold what would split or change a bare word: spaces, both kinds of quote,
  // control bytes, a backslash before x41 and the no-break space. The last literal is in two
  // pieces because the b would otherwise be read as a further hex digit of \xA0.
  for (const char* argument : {"plain", "two words", "say \"hi\"", "it's", "both ' and \"", "'\"'\"", "",
                               "\"", "tab\there", "back\\slash \\x41", "line\nend\r\x01\x7f",
                               "a\xC2\xA0"
                               "b"}) {
    SCOPED_TRACE(argument);
    const auto words = tokenize_console_command("SET " + console_word(argument));
    ASSERT_TRUE(words);
    // One argument must come back as one word. Both ASSERTs also guard the next line, which would
    // otherwise dereference an empty optional or index past the end.
    ASSERT_EQ(words->size(), 2u);
    EXPECT_EQ((*words)[1], argument);
  }
}

TEST(RedisConsole, BlockingCommandsWaitByTheirOwnTimeout) {
  using std::chrono::milliseconds;
  // The timeout's place and unit depend on the command: last and in seconds for BLPOP, so 2.5
  // gives 2500 ms; first and in seconds for BLMPOP; after BLOCK and in milliseconds for XREAD. No
  // value means there is no finite wait to plan for: a timeout of 0 blocks without end, "soon" is
  // no number, and GET does not block. After STREAMS the word BLOCK is a stream name, not an
  // option.
  const std::pair<RespCommand, std::optional<milliseconds>> cases[] = {
      {{"BLPOP", "a", "b", "2.5"}, milliseconds(2500)},
      {{"brpop", "a", "0"}, std::nullopt},
      {{"BLMOVE", "a", "b", "LEFT", "RIGHT", "1"}, milliseconds(1000)},
      {{"BZPOPMIN", "z", "0.1"}, milliseconds(100)},
      {{"BLMPOP", "3", "1", "a", "LEFT"}, milliseconds(3000)},
      {{"XREAD", "COUNT", "1", "BLOCK", "1500", "STREAMS", "s", "$"}, milliseconds(1500)},
      {{"XREADGROUP", "GROUP", "g", "c", "BLOCK", "0", "STREAMS", "s", ">"}, std::nullopt},
      {{"XREAD", "STREAMS", "BLOCK", "5"}, std::nullopt},
      {{"WAIT", "1", "200"}, milliseconds(200)},
      {{"WAITAOF", "0", "1", "300"}, milliseconds(300)},
      {{"BLPOP", "a", "soon"}, std::nullopt},
      {{"GET", "5"}, std::nullopt},
  };
  for (const auto& [command, wait] : cases) {
    SCOPED_TRACE(command.front());
    EXPECT_EQ(blocking_wait(command), wait);
  }
}

TEST(RedisConsole, RefusesCommandsThatWouldBreakTheSharedConnection) {
  // Each of these would end, re-authenticate or change the state of a connection that other
  // callers also use, or turn its replies into a stream.
  for (const RespCommand& command :
       {RespCommand{"quit"}, RespCommand{"RESET"}, RespCommand{"SUBSCRIBE", "c"},
        RespCommand{"client", "reply", "off"}, RespCommand{"MONITOR"}, RespCommand{"AUTH", "other", "pw"},
        RespCommand{"hello", "3", "auth", "u", "p"}, RespCommand{"CLIENT", "SETNAME", "x"},
        RespCommand{"CLIENT", "NO-EVICT", "on"}, RespCommand{"READONLY"}}) {
    SCOPED_TRACE(command.front());
    try {
      refuse_stream_commands(command);
      ADD_FAILURE() << "no error";
    } catch (const AppError& error) {
      EXPECT_EQ(error.code(), "QUERY_001");
      EXPECT_NE(error.message().find("cannot run on the shared connection"), std::string::npos);
    }
  }
  // CLIENT and HELLO are judged by their further words: reading the client name passes where
  // SETNAME is refused, and HELLO passes as long as it carries no AUTH.
  EXPECT_NO_THROW(refuse_stream_commands({"CLIENT", "LIST"}));
  EXPECT_NO_THROW(refuse_stream_commands({"CLIENT", "GETNAME"}));
  EXPECT_NO_THROW(refuse_stream_commands({"HELLO", "3"}));
}

TEST(RedisNames, EveryNameReadsBackFromItsShownForm) {
  const std::string with_nul("nul\0byte", 8);
  // Names that are valid UTF-8 show as they are, others as binary: plus base64 in the standard
  // alphabet, hence the rows with + and /. A real name that already reads binary:aGk= is encoded
  // once more; shown unchanged, it would read back as the two bytes "hi" and address another key.
  const std::pair<std::string, std::string> cases[] = {
      {"user:1", "user:1"},
      {"k:\xfe\xff", "binary:azr+/w=="},
      {"k:\xff\xfe", "binary:azr//g=="},
      {"binary:aGk=", "binary:YmluYXJ5OmFHaz0="},
      {with_nul, with_nul},
      {"", ""},
  };
  for (const auto& [bytes, shown] : cases) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(redis_name_text(bytes), shown);
    EXPECT_EQ(redis_name_bytes(redis_name_text(bytes)), bytes);
  }
  // A typed name that only looks encoded stays itself.
  EXPECT_EQ(redis_name_bytes("binary:not base64"), "binary:not base64");
}

TEST(RedisConsole, BindsParametersAsArguments) {
  RespCommand command{"LPUSH", "k"};
  // Values are appended to words that are already split, so "s t" stays one argument without
  // quoting. True becomes 1, 2.0 loses its fraction and null becomes an empty string.
  bind_param_args(command, {TypedParam{std::int64_t{5}}, TypedParam{true}, TypedParam{1.5}, TypedParam{2.0},
                            TypedParam{std::monostate{}}, TypedParam{std::string("s t")}});
  EXPECT_EQ(command, (RespCommand{"LPUSH", "k", "5", "1", "1.5", "2", "", "s t"}));
  try {
    bind_param_args(command, {TypedParam{ParamJson{Json::object()}}});
    ADD_FAILURE() << "no error";
  } catch (const AppError& error) {
    EXPECT_EQ(error.code(), "RES_002");
    EXPECT_EQ(error.message(), "Redis does not support param kind Json");
  }
}

TEST(RedisValueText, CapsAtCharacterBoundaries) {
  const std::string ascii(10000, 'a');
  EXPECT_EQ(truncate_value_text(ascii, 8192),
            std::string(8192, 'a') + "\xE2\x80\xA6[truncated, 8192 of 10000 bytes]");
  // The two-byte character fills bytes 8192 and 8193, across the cap. The cut moves forward to its
  // end, so 8193 bytes are kept and the result can slightly exceed the cap, but no character is
  // split.
  const std::string accented = std::string(8191, 'a') + "\xC3\xA9" + "zz";
  EXPECT_EQ(truncate_value_text(accented, 8192),
            std::string(8191, 'a') + "\xC3\xA9" + "\xE2\x80\xA6[truncated, 8193 of 8195 bytes]");
  EXPECT_EQ(truncate_value_text("short", 100), "short");
}

TEST(RedisValueText, WritesNumbersAsTheServerReadsThem) {
  EXPECT_EQ(score_text(1), "1.0");
  EXPECT_EQ(score_text(2.5), "2.5");
  EXPECT_EQ(score_text(1e21), "1e21");
  EXPECT_EQ(score_text(1.5e-7), "1.5e-7");
  EXPECT_EQ(score_text(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(score_text(std::nan("")), "NaN");
  // Unlike score_text, this form has no exponent and no trailing .0.
  EXPECT_EQ(plain_double_text(1e21), "1000000000000000000000");
  EXPECT_EQ(plain_double_text(2.0), "2");
  EXPECT_EQ(memory_size_text(0), "N/A");
  EXPECT_EQ(memory_size_text(512), "512 B");
  EXPECT_EQ(memory_size_text(1023), "1023 B");
  EXPECT_EQ(memory_size_text(1024), "1.0 KB");
  // From 1024 bytes up the size is divided and shown with one decimal: 1536 / 1024 = 1.5.
  EXPECT_EQ(memory_size_text(1536), "1.5 KB");
  EXPECT_EQ(memory_size_text(1048576), "1.0 MB");
  EXPECT_EQ(lossy_utf8("\xFF"
                       "A"),
            "\xEF\xBF\xBD"
            "A");
}

TEST(RedisReplyConvert, ShapesTablesByTheCommandWord) {
  // The byte C3 opens a two-byte character but 28 cannot continue it, so the value is not UTF-8
  // and appears in the same binary: form as names do.
  const QueryResult binary = redis_reply_to_query_result("GET k", RespValue::bulk("\xC3\x28"));
  ASSERT_EQ(binary.rows.size(), 1u);
  EXPECT_EQ(binary.rows.cell_json(0, 0), "binary:wyg=");
  EXPECT_EQ(binary.columns[0].name, "value");

  // Five elements make two field and value pairs; the unpaired "c" adds no row.
  const RespValue pairs = RespValue::array({RespValue::bulk("a"), RespValue::bulk("1"), RespValue::bulk("b"),
                                            RespValue::bulk("2"), RespValue::bulk("c")});
  const QueryResult hash = redis_reply_to_query_result("hgetall h", pairs);
  ASSERT_EQ(hash.rows.size(), 2u);
  EXPECT_THAT(hash.row_keys, ::testing::ElementsAre("a", "b"));

  // The heading, the blank line and the line without a colon give no row. The split is at the
  // first colon, so the address keeps its port.
  RespValue info = RespValue::bulk("# Memory\r\nused_memory:1\r\n\r\nlisten:127.0.0.1:6379\r\nnocolon\r\n");
  const QueryResult lines = redis_reply_to_query_result("INFO memory", info);
  ASSERT_EQ(lines.rows.size(), 2u);
  EXPECT_EQ(lines.rows.cell_json(1, 1), "127.0.0.1:6379");

  // A command without a table shape of its own gives one "result" cell holding the reply as JSON,
  // even when the array is empty.
  const QueryResult other = redis_reply_to_query_result("ZREVRANGE z 0 -1", RespValue::array({}));
  EXPECT_EQ(other.columns[0].name, "result");
  EXPECT_EQ(other.rows.cell_json(0, 0), Json::array());
}

TEST(RedisUrl, ReadsTheUrlForms) {
  const RedisEndpoint full = parse_redis_url("rediss://user:p%40ss@[::1]:6390/2?protocol=resp3#insecure");
  EXPECT_EQ(full.host, "::1");
  EXPECT_EQ(full.port, 6390);
  EXPECT_TRUE(full.tls);
  EXPECT_EQ(full.username, "user");
  EXPECT_EQ(full.password, "p@ss");
  EXPECT_EQ(full.database, 2u);
  EXPECT_TRUE(full.resp3);
  EXPECT_TRUE(full.insecure);

  // User info without a colon is taken as the password, not as the user name.
  const RedisEndpoint lone = parse_redis_url("redis://secret@localhost");
  EXPECT_EQ(lone.password, "secret");
  EXPECT_FALSE(lone.username);
  EXPECT_EQ(lone.port, 6379);
  EXPECT_EQ(parse_redis_url("redis://:pw@h:1/").password, "pw");

  // Port 0, a database that is no number, unknown query options or fragments and broken percent
  // escapes are errors, not silently ignored.
  for (const char* bad : {"http://h", "redis://", "redis://h:0", "redis://h:x", "redis://h/x",
                          "redis://h?db=1", "redis://h#other", "redis://%zz@h"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_redis_url(bad), std::invalid_argument);
  }
}

}  // namespace
}  // namespace quillmere
