#include "providers/database/redis/redis_classify.h"

#include <algorithm>
#include <array>
#include <string>

#include "providers/database/redis/redis_console.h"

namespace quillmere {
namespace {

constexpr std::string_view kReads[] = {"COMMAND",     "DBSIZE",      "DUMP",
                                       "ECHO",        "EXISTS",      "EXPIRETIME",
                                       "GET",         "GETRANGE",    "HEXISTS",
                                       "HGET",        "HGETALL",     "HKEYS",
                                       "HLEN",        "HMGET",       "HSCAN",
                                       "HVALS",       "INFO",        "KEYS",
                                       "LASTSAVE",    "LINDEX",      "LLEN",
                                       "LPOS",        "LRANGE",      "MGET",
                                       "OBJECT",      "PEXPIRETIME", "PING",
                                       "PTTL",        "PUBSUB",      "RANDOMKEY",
                                       "SCAN",        "SCARD",       "SDIFF",
                                       "SINTER",      "SISMEMBER",   "SMEMBERS",
                                       "SRANDMEMBER", "SSCAN",       "STRLEN",
                                       "SUNION",      "TIME",        "TTL",
                                       "TYPE",        "XINFO",       "XLEN",
                                       "XPENDING",    "XRANGE",      "XREAD",
                                       "XREVRANGE",   "ZCARD",       "ZCOUNT",
                                       "ZRANGE",      "ZRANGEBYLEX", "ZRANGEBYSCORE",
                                       "ZRANK",       "ZREVRANGE",   "ZREVRANGEBYSCORE",
                                       "ZREVRANK",    "ZSCAN",       "ZSCORE"};

constexpr std::string_view kWrites[] = {
    "APPEND",      "BLMOVE",     "BLPOP",      "BRPOP",       "BRPOPLPUSH",  "BZMPOP",       "BZPOPMAX",
    "BZPOPMIN",    "COPY",       "DECR",       "DECRBY",      "DEL",         "EXPIRE",       "EXPIREAT",
    "GETDEL",      "GETEX",      "GETSET",     "HDEL",        "HINCRBY",     "HINCRBYFLOAT", "HMSET",
    "HSET",        "HSETNX",     "INCR",       "INCRBY",      "INCRBYFLOAT", "LINSERT",      "LMOVE",
    "LPOP",        "LPUSH",      "LPUSHX",     "LREM",        "LSET",        "LTRIM",        "MOVE",
    "MSET",        "MSETNX",     "PERSIST",    "PEXPIRE",     "PEXPIREAT",   "PSETEX",       "PUBLISH",
    "RENAME",      "RENAMENX",   "RESTORE",    "RPOP",        "RPOPLPUSH",   "RPUSH",        "RPUSHX",
    "SADD",        "SDIFFSTORE", "SET",        "SETEX",       "SETNX",       "SETRANGE",     "SINTERSTORE",
    "SMOVE",       "SPOP",       "SREM",       "SUNIONSTORE", "TOUCH",       "UNLINK",       "XACK",
    "XADD",        "XAUTOCLAIM", "XCLAIM",     "XDEL",        "XGROUP",      "XSETID",       "XTRIM",
    "ZADD",        "ZDIFFSTORE", "ZINCRBY",    "ZINTERSTORE", "ZMPOP",       "ZPOPMAX",      "ZPOPMIN",
    "ZRANGESTORE", "ZREM",       "ZUNIONSTORE"};

constexpr std::string_view kDdl[] = {"FLUSHALL", "FLUSHDB", "MIGRATE", "SWAPDB"};
constexpr std::string_view kTcl[] = {"DISCARD", "EXEC", "MULTI", "UNWATCH", "WATCH"};
constexpr std::string_view kUtility[] = {
    "AUTH",     "EVAL",     "EVALSHA",    "EVALSHA_RO",   "EVAL_RO",      "FCALL",
    "FCALL_RO", "FUNCTION", "PSUBSCRIBE", "PUNSUBSCRIBE", "QUIT",         "RESET",
    "SCRIPT",   "SELECT",   "SSUBSCRIBE", "SUBSCRIBE",    "SUNSUBSCRIBE", "UNSUBSCRIBE"};
constexpr std::string_view kReadOnlyUtility[] = {"WAIT", "WAITAOF"};

struct Container {
  std::string_view name;
  std::initializer_list<std::string_view> reads;
};

const Container kContainers[] = {
    {"ACL", {"CAT", "DRYRUN", "GETUSER", "LIST", "LOG", "USERS", "WHOAMI"}},
    {"CLIENT", {"GETNAME", "GETREDIR", "ID", "INFO", "LIST", "TRACKINGINFO"}},
    {"CLUSTER",
     {"COUNTKEYSINSLOT", "GETKEYSINSLOT", "INFO", "KEYSLOT", "LINKS", "MYID", "NODES", "SHARDS", "SLOTS"}},
    {"CONFIG", {"GET"}},
    {"MEMORY", {"DOCTOR", "MALLOC-STATS", "STATS", "USAGE"}},
    {"SLOWLOG", {"GET", "LEN"}},
};

template <std::size_t N>
bool among(const std::string_view (&list)[N], std::string_view word) {
  return std::binary_search(std::begin(list), std::end(list), word);
}

bool among(std::initializer_list<std::string_view> list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The line's words; a line the console refuses is still read word by word, so it classifies by
// its command word (and then fails when run).
std::vector<std::string> line_words(std::string_view line) {
  if (auto words = tokenize_console_command(line)) return std::move(*words);
  return split_at_whitespace(line);
}

}  // namespace

StatementClassification classify_redis_command(std::string_view line) {
  const auto words = line_words(line);
  if (words.empty()) return {false, StatementKind::Unknown};
  const std::string first = upper_word(words[0]);
  const std::string second = words.size() > 1 ? upper_word(words[1]) : std::string();
  if (among(kReads, first)) return {true, StatementKind::Read};
  if (among(kWrites, first)) return {false, StatementKind::Write};
  if (among(kDdl, first)) return {false, StatementKind::Ddl};
  if (among(kTcl, first)) return {false, StatementKind::Tcl};
  if (among(kUtility, first)) return {false, StatementKind::Utility};
  if (among(kReadOnlyUtility, first)) return {true, StatementKind::Utility};
  if (first == "DEBUG") return {false, StatementKind::Read};
  if (first == "SORT") {
    for (std::size_t i = 2; i < words.size(); ++i) {
      if (upper_word(words[i]) == "STORE") return {false, StatementKind::Write};
    }
    return {true, StatementKind::Read};
  }
  for (const Container& container : kContainers) {
    if (container.name != first) continue;
    if (words.size() < 2) return {false, StatementKind::Unknown};
    if (!among(container.reads, second)) return {false, StatementKind::Write};
    if (first == "ACL" && second == "LOG" && words.size() > 2 && upper_word(words[2]) == "RESET") {
      return {false, StatementKind::Write};
    }
    return {true, StatementKind::Read};
  }
  return {false, StatementKind::Unknown};
}

PagingEligibility redis_paging_eligibility(std::string_view line) {
  const auto words = line_words(line);
  if (words.empty()) return PagingEligibility::HasOwnLimit;
  const std::string first = upper_word(words[0]);
  if (first == "LRANGE" || first == "ZRANGE" || first == "ZREVRANGE") {
    // ZRANGE BYSCORE, BYLEX or REV is not a position range: it stays as typed.
    return is_full_range_command(line) ? PagingEligibility::Eligible : PagingEligibility::HasOwnLimit;
  }
  static constexpr std::string_view kWhole[] = {"HGETALL", "HKEYS",  "HSCAN",     "HVALS",
                                                "KEYS",    "MGET",   "SCAN",      "SMEMBERS",
                                                "SSCAN",   "XRANGE", "XREVRANGE", "ZSCAN"};
  if (among(kWhole, first)) return PagingEligibility::NotPageable;
  return PagingEligibility::HasOwnLimit;
}

}  // namespace quillmere
