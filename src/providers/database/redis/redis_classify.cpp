#include "providers/database/redis/redis_classify.h"

#include <algorithm>
#include <array>
#include <string>

#include "providers/database/redis/redis_command_table.h"
#include "providers/database/redis/redis_console.h"

namespace quillmere {
namespace {

// The commands the server's table flags neither way, by what they do. Keyspace commands are
// judged by the table's own flags (redis_command_table.h).
constexpr std::string_view kReads[] = {"COMMAND", "ECHO",   "INFO", "LASTSAVE", "LOLWUT", "OBJECT",
                                       "PING",    "PUBSUB", "ROLE", "TIME",     "XINFO"};
// Publishing reaches every subscriber: the connection changes what others see.
constexpr std::string_view kWrites[] = {"PUBLISH", "SPUBLISH", "XGROUP"};

constexpr std::string_view kDdl[] = {"FLUSHALL", "FLUSHDB", "MIGRATE", "SWAPDB"};
constexpr std::string_view kTcl[] = {"DISCARD", "EXEC", "MULTI", "UNWATCH", "WATCH"};
// Scripts (EVAL, EVALSHA, FCALL) may write whatever their text does: only their _RO forms, which
// the server runs read-only, count as reads. DEBUG can reload, flush or stop the server.
constexpr std::string_view kUtility[] = {
    "AUTH", "DEBUG", "EVAL",   "EVALSHA", "FCALL",      "FUNCTION",  "PSUBSCRIBE",   "PUNSUBSCRIBE",
    "QUIT", "RESET", "SCRIPT", "SELECT",  "SSUBSCRIBE", "SUBSCRIBE", "SUNSUBSCRIBE", "UNSUBSCRIBE"};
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

StatementClassification classify_by_access(RedisCommandAccess access) {
  if (access == RedisCommandAccess::Writes) return {false, StatementKind::Write};
  return {true, StatementKind::Read};
}

}  // namespace

StatementClassification classify_redis_command(std::string_view line) {
  return classify_redis_words(line_words(line));
}

StatementClassification classify_redis_words(const std::vector<std::string>& words) {
  if (words.empty()) return {false, StatementKind::Unknown};
  const std::string first = upper_word(words[0]);
  const std::string second = words.size() > 1 ? upper_word(words[1]) : std::string();
  if (among(kDdl, first)) return {false, StatementKind::Ddl};
  if (first == "SORT") {
    for (std::size_t i = 2; i < words.size(); ++i) {
      if (upper_word(words[i]) == "STORE") return {false, StatementKind::Write};
    }
    return {true, StatementKind::Read};
  }
  const RedisCommandAccess access = redis_command_access(second.empty() ? first : first + "|" + second);
  if (access == RedisCommandAccess::Unflagged && !second.empty()) {
    // A container's own name is unflagged; a plain command with arguments is looked up alone.
    const RedisCommandAccess alone = redis_command_access(first);
    if (alone != RedisCommandAccess::Unflagged) return classify_by_access(alone);
  }
  if (access != RedisCommandAccess::Unflagged) return classify_by_access(access);
  if (among(kReads, first)) return {true, StatementKind::Read};
  if (among(kWrites, first)) return {false, StatementKind::Write};
  if (among(kTcl, first)) return {false, StatementKind::Tcl};
  if (among(kUtility, first)) return {false, StatementKind::Utility};
  if (among(kReadOnlyUtility, first)) return {true, StatementKind::Utility};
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
