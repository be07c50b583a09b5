// The key browser's value pages: hashes and sets by scan cursor, lists and sorted sets by
// position, streams backwards by entry id; each with the key's element count when it reads.

#include <limits>
#include <nlohmann/json.hpp>

#include "providers/database/redis/redis_binary_name.h"
#include "providers/database/redis/redis_errors.h"
#include "providers/database/redis/redis_provider.h"
#include "providers/database/redis/redis_value_text.h"
#include "providers/database/redis/resp/redis_connection.h"

namespace quillmere {
namespace {

// One huge element must not swamp a page.
constexpr std::size_t kElementCap = 8192;

// Invalid UTF-8 makes reply_utf8 throw before the cut, unlike capped_binary, which has a form for
// such bytes.
std::string capped(const RespValue& value) { return truncate_value_text(reply_utf8(value), kElementCap); }

// A stream value, which redis_xadd takes back in the same form: its text, or the binary form of
// bytes that are not UTF-8 (cut at the cap like any element).
std::string capped_binary(const RespValue& value) {
  if (!value.is_text())
    throw RedisClientError(RedisFailure::Reply, "expected a value, got " + redis_value_to_text(value));
  return truncate_value_text(redis_name_text(value.text), kElementCap);
}

// A field or member as a name an edit takes back: whole, never a preview.
std::string name_of(const RespValue& value) {
  // A null or nested reply is refused rather than rendered, because an edit would take the
  // rendered text for a real name.
  if (!value.is_text())
    throw RedisClientError(RedisFailure::Reply, "expected a name, got " + redis_value_to_text(value));
  return redis_name_text(value.text);
}

// The count command's integer, or none when it fails for any reason (another type, say).
std::optional<std::uint64_t> element_total(RedisConnection& connection, const char* command,
                                           const std::string& key) {
  try {
    const RespValue reply = connection.command({command, key});
    // A missing key counts as 0, which is a known total; none means the count could not be read.
    // On a key of another type the read that follows fails as well, and its error is the one the
    // caller sees.
    if (reply.type == RespType::Integer && reply.integer >= 0)
      return static_cast<std::uint64_t>(reply.integer);
  } catch (const RedisClientError& error) {
    // Thrown as an AppError, already mapped, since the callers run this before page_command's try.
    if (error.connection_lost()) throw map_redis_error(error);
  }
  return std::nullopt;
}

// COUNT is a hint for the scan commands, so a page may hold more or fewer elements than `count`;
// asking for 20 still sends 100.
std::string scan_count(std::uint64_t count) { return std::to_string(count > 100 ? count : 100); }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares against the room left above `b`, so the test itself cannot wrap.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// LRANGE/ZRANGE bounds for `count` elements from `offset`.
std::string range_stop(std::uint64_t offset, std::uint64_t count) {
  // Redis includes the stop index, so it lies one below the end: offset 200 with count 100 stops
  // at 299. An end of 0 is kept, as subtracting 1 from it would wrap to the largest value.
  const std::uint64_t end = saturating_add(offset, count);
  return std::to_string(end == 0 ? 0 : end - 1);
}

template <typename Item>
void set_position_paging(RedisElementPage<Item>& page, std::uint64_t offset, std::uint64_t count) {
  const std::uint64_t reached = saturating_add(offset, page.items.size());
  page.next = reached;
  // With a total the answer is exact for that count: offset 200 plus 50 items reaches 250, and a
  // total of 250 means no more. Without one, a full page is taken as a sign of more, so the
  // following page may turn out empty.
  page.has_more = page.total ? reached < *page.total : page.items.size() >= count;
}

// Runs `read` turning client failures into "{what} failed: {}".
template <typename Read>
auto page_command(const char* what, Read read) {
  // Errors thrown while converting the reply are caught here as well as those of the command, so
  // the helpers may throw RedisClientError freely inside `read`. redis_error still gives a lost
  // connection or a cancel its own kind.
  try {
    return read();
  } catch (const RedisClientError& error) {
    throw redis_error(AppErrorKind::QUERY_001, std::string(what) + " failed: ", error);
  }
}

}  // namespace

RedisElementPage<RedisHashEntry> RedisProvider::hscan_paged(const std::string& database,
                                                            const std::string& shown_key,
                                                            std::uint64_t cursor, std::uint64_t count) {
  Lease held = lease_in(database);
  const std::string key = redis_name_bytes(shown_key);
  RedisElementPage<RedisHashEntry> page;
  // The count and the scan are separate commands, so another client may change the key in between
  // and the total need not match the elements seen.
  page.total = element_total(held.connection(), "HLEN", key);
  return page_command("HSCAN", [&] {
    auto [next, elements] = reply_scan(
        held.connection().command({"HSCAN", key, std::to_string(cursor), "COUNT", scan_count(count)}));
    // The reply alternates field and value, hence the step of 2; the bound i + 1 ignores a field
    // left without its value.
    for (std::size_t i = 0; i + 1 < elements.size(); i += 2) {
      RedisHashEntry entry;
      entry.field = name_of(elements[i]);
      entry.value = capped(elements[i + 1]);
      entry.size = entry.value.size();
      page.items.push_back(std::move(entry));
    }
    // Here `next` is a server cursor to hand back as it is, not an offset, and 0 means that the
    // scan is complete.
    page.next = next;
    page.has_more = next != 0;
    // `page` belongs to the enclosing method and is captured by reference, so a plain return would
    // copy it.
    return std::move(page);
  });
}

RedisElementPage<std::string> RedisProvider::sscan_paged(const std::string& database,
                                                         const std::string& shown_key, std::uint64_t cursor,
                                                         std::uint64_t count) {
  Lease held = lease_in(database);
  const std::string key = redis_name_bytes(shown_key);
  RedisElementPage<std::string> page;
  page.total = element_total(held.connection(), "SCARD", key);
  return page_command("SSCAN", [&] {
    auto [next, elements] = reply_scan(
        held.connection().command({"SSCAN", key, std::to_string(cursor), "COUNT", scan_count(count)}));
    // Members are kept whole, without the element cap, because a cut member would no longer name
    // the one in the set.
    for (const RespValue& element : elements) page.items.push_back(name_of(element));
    page.next = next;
    page.has_more = next != 0;
    return std::move(page);
  });
}

RedisElementPage<RedisListItem> RedisProvider::lrange_paged(const std::string& database,
                                                            const std::string& shown_key,
                                                            std::uint64_t offset, std::uint64_t count) {
  Lease held = lease_in(database);
  const std::string key = redis_name_bytes(shown_key);
  RedisElementPage<RedisListItem> page;
  page.total = element_total(held.connection(), "LLEN", key);
  return page_command("LRANGE", [&] {
    const RespValue reply =
        held.connection().command({"LRANGE", key, std::to_string(offset), range_stop(offset, count)});
    if (!reply.is_list()) throw RedisClientError(RedisFailure::Reply, "expected a list");
    for (std::size_t i = 0; i < reply.elements.size(); ++i) {
      // Each item carries its absolute index in the list: the third item of a page from offset 200
      // gets 202. The index holds only until the list changes.
      page.items.push_back(RedisListItem{saturating_add(offset, i), capped(reply.elements[i])});
    }
    set_position_paging(page, offset, count);
    return std::move(page);
  });
}

RedisElementPage<RedisZsetEntry> RedisProvider::zrange_paged(const std::string& database,
                                                             const std::string& shown_key,
                                                             std::uint64_t offset, std::uint64_t count) {
  Lease held = lease_in(database);
  const std::string key = redis_name_bytes(shown_key);
  RedisElementPage<RedisZsetEntry> page;
  page.total = element_total(held.connection(), "ZCARD", key);
  return page_command("ZRANGE", [&] {
    const RespValue reply = held.connection().command(
        {"ZRANGE", key, std::to_string(offset), range_stop(offset, count), "WITHSCORES"});
    if (!reply.is_list()) throw RedisClientError(RedisFailure::Reply, "expected a list");
    auto add = [&](const RespValue& member, const RespValue& score) {
      // Stays empty when the score cannot be read, and the member is then left out instead of
      // being shown with an invented score.
      std::optional<double> value;
      if (score.type == RespType::Double) {
        value = score.number;
      } else if (score.is_text()) {
        // The server writes inf, -inf and numbers strtod reads.
        const std::string text = redis_value_to_text(score);
        char* end = nullptr;
        const double parsed = std::strtod(text.c_str(), &end);
        // The whole text must be consumed: "1.5" is accepted, while "1.5x" stops early and is
        // refused, as is an empty text.
        if (!text.empty() && end == text.c_str() + text.size()) value = parsed;
      }
      if (value) page.items.push_back(RedisZsetEntry{name_of(member), *value});
    };
    // RESP3 answers [member, score] pairs; RESP2 a flat list.
    if (!reply.elements.empty() && reply.elements.front().is_list()) {
      for (const RespValue& pair : reply.elements) {
        if (pair.is_list() && pair.elements.size() == 2) add(pair.elements[0], pair.elements[1]);
      }
    } else {
      for (std::size_t i = 0; i + 1 < reply.elements.size(); i += 2)
        add(reply.elements[i], reply.elements[i + 1]);
    }
    set_position_paging(page, offset, count);
    return std::move(page);
  });
}

// The cursor is the id of the last entry already shown, and reading goes from newer to older;
// without one the read starts at "+", the newest entry.
RedisStreamPage RedisProvider::xrevrange_paged(const std::string& database, const std::string& shown_key,
                                               const std::optional<std::string>& cursor,
                                               std::uint64_t count) {
  Lease held = lease_in(database);
  const std::string key = redis_name_bytes(shown_key);
  RedisStreamPage page;
  page.total = element_total(held.connection(), "XLEN", key);
  std::uint64_t n = count == 0 ? 1 : count;
  // XREVRANGE includes its starting id, so the entry at the cursor comes back once more. One extra
  // is asked for to make up for it: count 50 asks for 51 and keeps 50.
  if (cursor) n = saturating_add(n, 1);
  return page_command("XREVRANGE", [&] {
    const RespValue reply =
        held.connection().command({"XREVRANGE", key, cursor.value_or("+"), "-", "COUNT", std::to_string(n)});
    if (!reply.is_list()) throw RedisClientError(RedisFailure::Reply, "expected a list");
    for (const RespValue& element : reply.elements) {
      if (!element.is_list() || element.elements.size() < 2) continue;
      RedisStreamEntry entry;
      entry.id = redis_value_to_text(element.elements[0]);
      const RespValue& fields = element.elements[1];
      // When the fields are not a list, the entry is still kept with its id alone, so paging can
      // continue from it.
      if (fields.is_list()) {
        for (std::size_t i = 0; i + 1 < fields.elements.size(); i += 2)
          entry.fields.emplace_back(name_of(fields.elements[i]), capped_binary(fields.elements[i + 1]));
      }
      page.items.push_back(std::move(entry));
    }
    // The id is compared first because the cursor's entry may have been deleted since the last
    // page; the front is then a new entry and must stay.
    if (cursor && !page.items.empty() && page.items.front().id == *cursor)
      page.items.erase(page.items.begin());
    // Tested after the repeated entry is gone, so only new entries count. A short page ends the
    // paging; a last page that is exactly full still gives a cursor, and the page after it is
    // empty.
    if (!page.items.empty() && page.items.size() >= count) page.next_cursor = page.items.back().id;
    return std::move(page);
  });
}

}  // namespace quillmere
