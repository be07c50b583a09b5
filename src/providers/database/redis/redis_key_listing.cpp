/*
 * Lists Redis keys in two shapes: a result table of name, preview, type, expiry and size, and a
 * page of names with type and TTL. Both collect raw names with SCAN, then ask for details in
 * pipelines whose replies are found by position alone, so the order in which commands are queued
 * must match the index arithmetic that reads them. The table needs two pipelines, because the
 * types from the first choose the commands of the second. A failed SCAN ends the call, while a
 * failed detail falls back to a default unless the connection is lost.
 */
#include "providers/database/redis/redis_key_listing.h"

#include <fmt/format.h>

#include "providers/database/redis/redis_binary_name.h"
#include "providers/database/redis/redis_errors.h"
#include "providers/database/redis/redis_reply_convert.h"
#include "providers/database/redis/redis_value_text.h"
#include "providers/database/redis/resp/redis_connection.h"
#include "support/text/truncate_marked.h"

namespace quillmere {
namespace {

// SCAN steps of one listing: at least this many, and one per requested key beyond.
constexpr std::size_t kMinScanSteps = 50;
constexpr std::size_t kPreviewBytes = 100;

// Names stay raw bytes here because later commands need them exact; redis_name_text is applied
// only on output. One element that is not text rejects the whole batch, and both callers run this
// inside their try, so the error is mapped like a failed SCAN.
std::vector<std::string> key_names(std::vector<RespValue> elements) {
  std::vector<std::string> names;
  names.reserve(elements.size());
  for (RespValue& element : elements) {
    if (!element.is_text())
      throw RedisClientError(RedisFailure::Reply, "expected key names in the SCAN reply");
    names.push_back(std::move(element.text));
  }
  return names;
}

// A pipeline whose failure only informs: a lost connection still ends the operation, since every
// later command would fail the same way; any other failure leaves no replies.
// `encoded` holds `count` commands.
std::vector<RespValue> informing_pipeline(RedisConnection& connection, const std::string& encoded,
                                          std::size_t count) {
  try {
    return connection.pipeline_encoded(encoded, count);
  } catch (const RedisClientError& error) {
    if (error.connection_lost()) throw map_redis_error(error);
    return {};
  }
}

std::vector<RespValue> informing_pipeline(RedisConnection& connection,
                                          const std::vector<RespCommand>& commands) {
  std::string encoded;
  for (const RespCommand& command : commands) resp_encode_command(encoded, command);
  return informing_pipeline(connection, encoded, commands.size());
}

// The reply at `index`, or none when it is missing or an error reply.
const RespValue* reply_at(const std::vector<RespValue>& replies, std::size_t index) {
  // The bounds test also covers the empty list a failed pipeline leaves, so callers need no
  // separate failure path. The pointer leads into `replies`, which must outlive it unchanged.
  if (index >= replies.size() || replies[index].is_error()) return nullptr;
  return &replies[index];
}

// Redis answers -2 for a key that is gone and -1 for one without expiry. The listing also passes
// -2 when it has no readable TTL, so both cases show the same text.
std::string expiry_text(std::int64_t ttl) {
  if (ttl == -2) return "Key does not exist";
  if (ttl == -1) return "No expiry";
  return std::to_string(ttl) + " seconds";
}

// A string's preview is read from its start alone (GETRANGE), a few bytes past the preview so that
// its last character is whole, and marked with the length STRLEN gives.
constexpr std::size_t kPreviewReadBytes = kPreviewBytes + 4;

std::string string_preview(const RespValue* head, const RespValue* length) {
  const std::string text = head ? redis_value_to_text(*head) : std::string();
  const std::int64_t total = length ? redis_value_to_integer(*length).value_or(0) : 0;
  // STRLEN counts raw bytes, so it is compared with the raw head, not the converted text. A string
  // of 5000 bytes has a head of 104 and is marked with 5000; one of 80 bytes is all in its head
  // and takes the plain cut, as does one whose length is unknown.
  if (!head || total <= static_cast<std::int64_t>(head->text.size()))
    return truncate_value_text(text, kPreviewBytes);
  return truncate_marked(text, kPreviewBytes, static_cast<std::size_t>(total));
}

// A stream returns before the reply is looked at, since no count command is sent for it. For the
// counted types a missing reply reads as 0, and a type not named here gives an empty preview.
std::string preview_text(const std::string& type, const RespValue* reply) {
  if (type == "stream") return "Stream";
  const std::int64_t n = reply ? redis_value_to_integer(*reply).value_or(0) : 0;
  if (type == "hash") return fmt::format("Hash with {} fields", n);
  if (type == "list") return fmt::format("List with {} items", n);
  if (type == "set") return fmt::format("Set with {} members", n);
  if (type == "zset") return fmt::format("Sorted set with {} members", n);
  return "";
}

// Null means that no count command is queued. The types here must match those preview_text words,
// or a count would be fetched and never shown.
const char* value_command(const std::string& type) {
  if (type == "hash") return "HLEN";
  if (type == "list") return "LLEN";
  if (type == "set") return "SCARD";
  if (type == "zset") return "ZCARD";
  return nullptr;
}

}  // namespace

// Units are powers of 1024: 1024 gives "1.0 KB" and 1572864 gives "1.5 MB". The listing passes 0
// for a size it could not read, which lands in the first case.
std::string memory_size_text(std::int64_t bytes) {
  if (bytes < 1) return "N/A";
  if (bytes <= 1023) return std::to_string(bytes) + " B";
  if (bytes < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

QueryResult list_keys_with_metadata(RedisConnection& connection, const std::string& pattern,
                                    std::uint64_t count) {
  // COUNT only hints at the work per call, so a rare pattern may yield few keys or none in a step.
  // Asking for 10 keys allows 50 steps of 100; asking for 500 allows 500 steps of 500.
  const std::string step = std::to_string(count > 100 ? count : 100);
  std::vector<std::string> keys;
  std::uint64_t cursor = 0;
  const std::uint64_t steps = count > kMinScanSteps ? count : kMinScanSteps;
  try {
    for (std::uint64_t sent = 0; sent < steps; ++sent) {
      auto [next, elements] =
          reply_scan(connection.command({"SCAN", std::to_string(cursor), "MATCH", pattern, "COUNT", step}));
      for (std::string& name : key_names(std::move(elements))) keys.push_back(std::move(name));
      cursor = next;
      // Cursor 0 is how Redis reports a finished scan. It is tested after the names are stored
      // because the last step can carry keys too.
      if (cursor == 0 || keys.size() >= count) break;
    }
  } catch (const RedisClientError& error) {
    if (error.connection_lost()) throw map_redis_error(error);
    throw redis_error(AppErrorKind::QUERY_001, kScanKeysFailed, error);
  }
  // The step cap ended the scan before the end of the keyspace with fewer keys than asked for:
  // more keys may match.
  const bool truncated = cursor != 0 && keys.size() < count;
  // A step can overshoot: 90 keys and then 60 more, with 100 asked for, are cut from 150 to 100
  // before any metadata is requested.
  if (keys.size() > count) keys.resize(static_cast<std::size_t>(count));

  std::vector<ResultColumn> columns{
      redis_column("key", false, false, true, Editability::Readonly),
      redis_column("value", true, false, false, Editability::Native),
      redis_column("type", false, false, false, Editability::Readonly),
      redis_column("ttl", false, false, false, Editability::Readonly),
      redis_column("size", false, false, false, Editability::Readonly),
  };
  ResultRows rows;
  // Both exits pass through here, so an empty listing carries the warning too. It moves `columns`
  // away, so it may run only once, after the last use of `columns`.
  const auto finish = [&](ResultRows done) {
    QueryResult result = redis_result(std::move(columns), std::move(done));
    if (truncated) {
      result.warnings.push_back(fmt::format(kScanTruncatedWarning, steps));
    }
    return result;
  };
  if (keys.empty()) return finish(std::move(rows));

  std::vector<RespCommand> metadata;
  // Three commands per key put the replies for key i at 3i (type), 3i + 1 (TTL) and 3i + 2 (size);
  // key 4 has its TTL at index 13.
  metadata.reserve(keys.size() * 3);
  for (const std::string& key : keys) {
    metadata.push_back({"TYPE", key});
    metadata.push_back({"TTL", key});
    metadata.push_back({"MEMORY", "USAGE", key});
  }
  const std::vector<RespValue> meta = informing_pipeline(connection, metadata);

  std::vector<std::string> types(keys.size(), "unknown");
  std::vector<RespCommand> values;
  std::vector<std::size_t> value_owner;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (const RespValue* type = reply_at(meta, i * 3)) types[i] = redis_value_to_text(*type);
    if (types[i] == "string") {
      // GETRANGE includes its end index, so 0 to 103 reads 104 bytes.
      values.push_back({"GETRANGE", keys[i], "0", std::to_string(kPreviewReadBytes - 1)});
      values.push_back({"STRLEN", keys[i]});
      // Pushed once per queued command, which keeps `value_owner` parallel to `values`.
      value_owner.push_back(i);
      value_owner.push_back(i);
    } else if (const char* command = value_command(types[i])) {
      values.push_back({command, keys[i]});
      value_owner.push_back(i);
    }
  }
  // A string's GETRANGE reply, then its STRLEN reply; one count reply for the other types.
  std::vector<const RespValue*> value_of(keys.size(), nullptr);
  std::vector<const RespValue*> length_of(keys.size(), nullptr);
  // Must live until the rows are written, since `value_of` and `length_of` point into it.
  const std::vector<RespValue> value_replies =
      values.empty() ? std::vector<RespValue>{} : informing_pipeline(connection, values);
  for (std::size_t j = 0; j < value_owner.size(); ++j) {
    const std::size_t owner = value_owner[j];
    // Equal neighbours mark a string's second reply: with owners 0, 0, 1, 2, 2 the replies at 1
    // and 4 are lengths.
    const bool length = j > 0 && value_owner[j - 1] == owner;
    (length ? length_of : value_of)[owner] = reply_at(value_replies, j);
  }

  rows.reserve(keys.size(), columns.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const RespValue* ttl = reply_at(meta, i * 3 + 1);
    const RespValue* memory = reply_at(meta, i * 3 + 2);
    rows.add_text(redis_name_text(keys[i]));
    rows.add_text(types[i] == "string"
                      ? string_preview(value_of[i], length_of[i])
                      : truncate_value_text(preview_text(types[i], value_of[i]), kPreviewBytes));
    rows.add_text(types[i]);
    rows.add_text(expiry_text(ttl ? redis_value_to_integer(*ttl).value_or(-2) : -2));
    rows.add_text(memory_size_text(memory ? redis_value_to_integer(*memory).value_or(0) : 0));
    rows.end_row();
  }
  return finish(std::move(rows));
}

RedisKeyPage scan_key_page(RedisConnection& connection, const std::string& pattern, std::uint64_t cursor,
                           std::uint64_t count) {
  RedisKeyPage page;
  std::vector<std::string> keys;
  try {
    // Redis refuses a COUNT of 0, so 0 is sent as 1.
    auto [next, elements] = reply_scan(connection.command(
        {"SCAN", std::to_string(cursor), "MATCH", pattern, "COUNT", std::to_string(count == 0 ? 1 : count)}));
    keys = key_names(std::move(elements));
    // Stays unset once the scan has ended. A page without keys can still carry a cursor, so an
    // empty page alone does not mean the end.
    if (next != 0) page.next_cursor = next;
  } catch (const RedisClientError& error) {
    throw map_redis_error(error);
  }
  if (keys.empty()) return page;
  // Encoded straight from the names: thousands of commands a page, each otherwise a copy.
  std::string commands;
  // With a five-digit key length, TYPE adds 24 bytes of framing and TTL 23, 47 together.
  std::size_t name_bytes = 0;
  for (const std::string& key : keys) name_bytes += key.size();
  // Room for both commands at once: their framing takes under 48 bytes a key of less than 100 KB.
  commands.reserve(2 * name_bytes + 48 * keys.size());
  for (const std::string& key : keys) {
    resp_encode_command(commands, {"TYPE", key});
    resp_encode_command(commands, {"TTL", key});
  }
  const std::vector<RespValue> replies = informing_pipeline(connection, commands, keys.size() * 2);
  page.items.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    RedisKeyItem item;
    item.name = redis_name_text(keys[i]);
    const RespValue* type = reply_at(replies, i * 2);
    item.key_type = type ? redis_value_to_text(*type) : "unknown";
    if (const RespValue* ttl = reply_at(replies, i * 2 + 1)) {
      // A negative TTL or an unreadable reply leaves the field unset, so the page does not tell
      // them apart.
      if (auto seconds = redis_value_to_integer(*ttl); seconds && *seconds >= 0) item.ttl_seconds = seconds;
    }
    page.items.push_back(std::move(item));
  }
  return page;
}

}  // namespace quillmere
