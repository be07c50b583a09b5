// One key's value read for a reader that keeps only its start: the read stops once it holds
// `max_bytes` of value text, so a huge value costs no more than what is kept of it. A string and
// a list element are cut on the server; a member of a set, hash or sorted set comes whole (Redis
// has no ranged read of one), bounded by the connection's value cap.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>

#include "providers/database/redis/redis_binary_name.h"
#include "providers/database/redis/redis_errors.h"
#include "providers/database/redis/redis_provider.h"
#include "providers/database/redis/redis_value_text.h"
#include "providers/database/redis/resp/redis_connection.h"

namespace quillmere {
namespace {

// Elements asked for per command: a small key is read in one, a large one in pages sized by what
// is left of the bound at the elements' mean size, so the last page overshoots it by little.
constexpr std::uint64_t kFirstPage = 64;
constexpr std::uint64_t kLargestPage = 1024;
// SCAN steps may come back empty while the cursor walks a sparse table: the walk is bounded.
constexpr int kMaxScanSteps = 4096;

// The value text read so far against the bound; `cost` adds an element's bytes and the few its
// JSON form adds around them.
class ReadBudget {
 public:
  explicit ReadBudget(std::size_t max_bytes) : max_bytes_(max_bytes) {}
  void cost(std::size_t bytes, std::size_t framing) {
    used_ += bytes + framing;
    ++elements_;
  }
  bool spent() const { return used_ >= max_bytes_; }
  std::size_t left() const { return max_bytes_ - std::min(used_, max_bytes_); }
  std::uint64_t next_page() const {
    if (elements_ == 0) return kFirstPage;
    const std::size_t mean = std::max<std::size_t>(used_ / elements_, 1);
    return std::clamp<std::uint64_t>((max_bytes_ - std::min(used_, max_bytes_)) / mean + 1, 1, kLargestPage);
  }

 private:
  std::size_t max_bytes_;
  std::size_t used_ = 0;
  std::size_t elements_ = 0;
};

std::uint64_t count_of(RedisConnection& connection, const char* command, const std::string& key) {
  const std::int64_t count = reply_integer(connection.command({command, key}));
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// The longest start of `bytes` that ends on a character boundary: a cut through a multi-byte
// character drops that character.
std::size_t whole_characters(std::string_view bytes) {
  std::size_t lead = bytes.size();
  for (int back = 0; back < 4 && lead > 0; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[lead - 1]);
    --lead;
    if ((byte & 0xC0) != 0x80) {
      const std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : 4;
      return lead + length <= bytes.size() ? bytes.size() : lead;
    }
  }
  return bytes.size();
}

// At most `max_bytes` are ever asked for, however the value changes meanwhile; its length is
// asked only when the read filled the bound.
void read_string(RedisConnection& connection, const std::string& key, std::size_t max_bytes,
                 RedisKeyValue& out) {
  RespValue reply = connection.command({"GETRANGE", key, "0", std::to_string(max_bytes - 1)});
  if (reply.is_text() && reply.text.size() >= max_bytes) {
    const std::uint64_t length = count_of(connection, "STRLEN", key);
    if (length > reply.text.size()) {
      reply.text.resize(whole_characters(reply.text));
      out.total = length;
    }
  }
  out.value = reply_utf8(reply);
}

Json zset_entry(const RespValue& member, const RespValue& score) {
  Json entry = Json::object();
  entry["member"] = reply_utf8(member);
  entry["score"] = score.type == RespType::Double ? plain_double_text(score.number) : reply_utf8(score);
  return entry;
}

// ZRANGE WITHSCORES answers [member, score] pairs on RESP3, a flat list on RESP2.
std::size_t add_zset_page(const RespValue& reply, Json& entries, ReadBudget& budget) {
  if (!reply.is_list()) throw RedisClientError(RedisFailure::Reply, "expected a list");
  const auto add = [&](const RespValue& member, const RespValue& score) {
    entries.push_back(zset_entry(member, score));
    budget.cost(member.text.size(), 32);
  };
  std::size_t added = 0;
  if (!reply.elements.empty() && reply.elements.front().is_list()) {
    for (const RespValue& pair : reply.elements) {
      if (pair.elements.size() == 2) add(pair.elements[0], pair.elements[1]);
      ++added;
    }
  } else {
    for (std::size_t i = 0; i + 1 < reply.elements.size(); i += 2, ++added)
      add(reply.elements[i], reply.elements[i + 1]);
  }
  return added;
}

// Redis reads a list element only whole. This script answers, for the elements from ARGV[1] to
// ARGV[2], each one's length and its first ARGV[3] bytes, cut on the server.
constexpr char kListPageScript[] =
    "local items = redis.call('LRANGE', KEYS[1], ARGV[1], ARGV[2]) "
    "local keep = tonumber(ARGV[3]) "
    "local out = {} "
    "for i = 1, #items do out[#out + 1] = #items[i]; out[#out + 1] = string.sub(items[i], 1, keep) end "
    "return out";

// One page of list elements, each cut on the server to what is left of the budget (a huge element
// costs no more than what is kept of it); `cut` is set when one was. A server that refuses the
// script (scripting denied by an ACL or disabled, a memory limit) clears `scripted`, and the
// elements come whole from then on, bounded only by the connection's value cap.
std::size_t add_list_page(RedisConnection& connection, const std::string& key, const std::string& start,
                          const std::string& stop, ReadBudget& budget, Json& elements, bool& scripted,
                          bool& cut) {
  std::optional<RespValue> reply;
  if (scripted) {
    try {
      reply = connection.command({"EVAL", kListPageScript, "1", key, start, stop,
                                  std::to_string(std::max<std::size_t>(budget.left(), 1))});
    } catch (const RedisClientError& error) {
      if (error.failure() != RedisFailure::Server) throw;
      scripted = false;
    }
  }
  if (!reply) {
    std::size_t added = 0;
    for (std::string& text : reply_texts(connection.command({"LRANGE", key, start, stop}))) {
      budget.cost(text.size(), 3);
      elements.push_back(std::move(text));
      ++added;
    }
    return added;
  }
  if (!reply->is_list() || reply->elements.size() % 2 != 0)
    throw RedisClientError(RedisFailure::Reply, "expected a list of lengths and texts");
  std::size_t added = 0;
  for (std::size_t i = 0; i + 1 < reply->elements.size() && !cut; i += 2, ++added) {
    RespValue& element = reply->elements[i + 1];
    if (static_cast<std::uint64_t>(reply_integer(reply->elements[i])) > element.text.size()) {
      element.text.resize(whole_characters(element.text));
      cut = true;
    }
    budget.cost(element.text.size(), 3);
    elements.push_back(reply_utf8(element));
  }
  return added;
}

// Lists and sorted sets by position, from the first element.
void read_by_position(RedisConnection& connection, const std::string& key, bool zset, std::size_t max_bytes,
                      RedisKeyValue& out) {
  const std::uint64_t total = count_of(connection, zset ? "ZCARD" : "LLEN", key);
  ReadBudget budget(max_bytes);
  Json elements = Json::array();
  std::uint64_t offset = 0;
  bool scripted = true;
  bool cut = false;
  while (offset < total && !budget.spent() && !cut) {
    const std::uint64_t page = budget.next_page();
    const std::string start = std::to_string(offset);
    const std::string stop = std::to_string(offset + page - 1);
    std::size_t added = 0;
    if (zset) {
      added = add_zset_page(connection.command({"ZRANGE", key, start, stop, "WITHSCORES"}), elements, budget);
    } else {
      added = add_list_page(connection, key, start, stop, budget, elements, scripted, cut);
    }
    if (added == 0) break;  // the key shrank meanwhile
    offset += added;
  }
  out.value = std::move(elements);
  if (offset < total || cut) out.total = total;
}

// Sets and hashes by scan cursor; a member the scan repeats is kept once.
void read_by_scan(RedisConnection& connection, const std::string& key, bool hash, std::size_t max_bytes,
                  RedisKeyValue& out) {
  const std::uint64_t total = count_of(connection, hash ? "HLEN" : "SCARD", key);
  ReadBudget budget(max_bytes);
  Json value = hash ? Json::object() : Json::array();
  std::unordered_set<std::string> members;
  std::uint64_t cursor = 0;
  bool ended = false;
  for (int step = 0; step < kMaxScanSteps && !ended && !budget.spent(); ++step) {
    auto [next, elements] =
        reply_scan(connection.command({hash ? "HSCAN" : "SSCAN", key, std::to_string(cursor), "COUNT",
                                       std::to_string(budget.next_page())}));
    const std::size_t stride = hash ? 2 : 1;
    for (std::size_t i = 0; i + stride <= elements.size(); i += stride) {
      std::string name = reply_utf8(elements[i]);
      if (!members.insert(name).second) continue;
      if (hash) {
        std::string text = reply_utf8(elements[i + 1]);
        budget.cost(name.size() + text.size(), 6);
        value[name] = std::move(text);
      } else {
        budget.cost(name.size(), 3);
        value.push_back(std::move(name));
      }
    }
    cursor = next;
    ended = next == 0;
  }
  out.value = std::move(value);
  if (!ended && members.size() < total) out.total = total;
}

}  // namespace

RedisKeyValue RedisProvider::read_key(const std::string& database, const std::string& shown_key,
                                      std::size_t max_bytes) {
  Lease held = lease_in(database);
  const std::string key = redis_name_bytes(shown_key);
  RedisConnection& connection = held.connection();
  max_bytes = std::max<std::size_t>(max_bytes, 1);
  try {
    RedisKeyValue result;
    result.type = reply_utf8(connection.command({"TYPE", key}));
    const std::string& type = result.type;
    if (type == "string") {
      read_string(connection, key, max_bytes, result);
    } else if (type == "list" || type == "zset") {
      read_by_position(connection, key, type == "zset", max_bytes, result);
    } else if (type == "set" || type == "hash") {
      read_by_scan(connection, key, type == "hash", max_bytes, result);
    } else {
      result.value = nullptr;
    }
    return result;
  } catch (const RedisClientError& error) {
    throw redis_error(AppErrorKind::QUERY_001, kRedisCommandFailed, error);
  }
}

}  // namespace quillmere
