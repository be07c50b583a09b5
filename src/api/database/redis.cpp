/*
 * Registers the Redis commands by name in a CommandTable. A handler reads its arguments first, so
 * that a bad one stops the command before the Redis service is called, then passes them to a
 * service function. Edits mostly answer null, while page reads answer with an object of items and
 * a next cursor. A page read that carries a `queryId` goes through run_cancellable_read, and one
 * without runs directly with no cancel token. The templates cover commands that differ only in the
 * service function, the cursor form or one argument name.
 */
#include "api/database/redis.h"

#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "api/command.h"
#include "api/database/redis_page_json.h"
#include "domain/database/redis_records_json.h"
#include "services/database/cancellable_read.h"
#include "services/database/redis/redis_service.h"
#include "services/services.h"
#include "support/error/app_error.h"

namespace quillmere::api {

namespace {

using services::Services;

// The arguments every one-key command reads first, in this order: a fault names the first
// argument that is missing or of the wrong type.
struct KeyTarget {
  // Owned strings, not views into the arguments: add_paged_reader copies the whole struct into a
  // read that may still run after its handler has left.
  std::string connection_id;
  std::string database;
  std::string key;
};

// A sorted-set score: a number, or the text a page shows for an infinite one ("inf", "-inf").
double read_score(const Json& value) {
  // Text is looked at first because JSON has no number for infinity. "inf" and "-inf" are what
  // item_json writes, so a score taken from a page can be sent back unchanged; "+inf" is accepted
  // as well.
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text == "inf" || text == "+inf") return std::numeric_limits<double>::infinity();
    if (text == "-inf") return -std::numeric_limits<double>::infinity();
  }
  // Numbers land here, and so does any text other than the three spellings above.
  return read_json<double>(value);
}

// One statement for each argument fixes the reading order; as arguments of a single call they
// could be evaluated in any order.
KeyTarget read_target(const CommandArgs& args) {
  KeyTarget target;
  target.connection_id = args.required<std::string>("connectionId");
  target.database = args.required<std::string>("database");
  target.key = args.required<std::string>("key");
  return target;
}

// An edit of one key with one further text argument.
template <auto Operation>
void add_text_edit(CommandTable& table, std::string name, const char* argument) {
  // The lambda keeps only the pointer `argument`, so the name must live as long as the table. The
  // callers pass string literals, which do.
  add_async(table, std::move(name), [argument](const CommandArgs& args, Services& s) {
    const KeyTarget t = read_target(args);
    const auto text = args.required<std::string>(argument);
    // Operation is a template argument, so each service function gets its own handler and nothing
    // about it has to be captured. Any value it returns is dropped.
    Operation(*s.database, t.connection_id, t.database, t.key, text);
    return Json(nullptr);
  });
}

// An operation on one key with no further argument.
template <auto Operation>
void add_key_only(CommandTable& table, std::string name) {
  add_async(table, std::move(name), [](const CommandArgs& args, Services& s) {
    const KeyTarget t = read_target(args);
    // The reply is null even for the pops: a value returned by the operation would not reach the
    // front end.
    Operation(*s.database, t.connection_id, t.database, t.key);
    return Json(nullptr);
  });
}

void register_key_commands(CommandTable& table) {
  add_key_only<redis_delete_key>(table, "redis_delete_key");
  // read_target does not fit here, as this command names its keys "oldKey" and "newKey" and has no
  // "key".
  add_async(table, "redis_rename_key", [](const CommandArgs& args, Services& s) {
    const auto connection_id = args.required<std::string>("connectionId");
    const auto database = args.required<std::string>("database");
    const auto old_key = args.required<std::string>("oldKey");
    const auto new_key = args.required<std::string>("newKey");
    redis_rename_key(*s.database, connection_id, database, old_key, new_key);
    return Json(nullptr);
  });
  add_async(table, "redis_set_ttl", [](const CommandArgs& args, Services& s) {
    const KeyTarget t = read_target(args);
    // A missing ttlSeconds reaches the service as an empty optional, not as 0, so the service can
    // tell the two apart.
    const auto ttl = args.optional<std::uint64_t>("ttlSeconds");
    redis_set_ttl(*s.database, t.connection_id, t.database, t.key, ttl);
    return Json(nullptr);
  });
  add_async(table, "redis_create_key", [](const CommandArgs& args, Services& s) {
    const KeyTarget t = read_target(args);
    const auto ttl = args.optional<std::uint64_t>("ttlSeconds");
    const auto payload = args.required<CreateRedisKeyPayload>("payload");
    redis_create_key(*s.database, t.connection_id, t.database, t.key, ttl, payload);
    return Json(nullptr);
  });
}

void register_element_commands(CommandTable& table) {
  add_text_edit<redis_set_string>(table, "redis_set_string", "value");
  add_async(table, "redis_hset_field", [](const CommandArgs& args, Services& s) {
    const KeyTarget t = read_target(args);
    // Two further texts are needed, one more than add_text_edit can read.
    const auto field = args.required<std::string>("field");
    const auto value = args.required<std::string>("value");
    redis_hset_field(*s.database, t.connection_id, t.database, t.key, field, value);
    return Json(nullptr);
  });
  add_text_edit<redis_hdel_field>(table, "redis_hdel_field", "field");
  add_text_edit<redis_sadd>(table, "redis_sadd", "member");
  add_text_edit<redis_srem>(table, "redis_srem", "member");
  add_async(table, "redis_zadd", [](const CommandArgs& args, Services& s) {
    const KeyTarget t = read_target(args);
    // read_score replaces the plain number reader so that infinite scores are accepted. The score
    // is read before the member, although redis_zadd takes them the other way round.
    const double score = args.required("score", read_score);
    const auto member = args.required<std::string>("member");
    redis_zadd(*s.database, t.connection_id, t.database, t.key, member, score);
    return Json(nullptr);
  });
  add_text_edit<redis_zrem>(table, "redis_zrem", "member");
  add_async(table, "redis_lset_at", [](const CommandArgs& args, Services& s) {
    const KeyTarget t = read_target(args);
    // Signed, unlike the page cursors, so a negative index is passed on as it is.
    const auto index = args.required<std::int64_t>("index");
    const auto value = args.required<std::string>("value");
    redis_lset_at(*s.database, t.connection_id, t.database, t.key, index, value);
    return Json(nullptr);
  });
  add_text_edit<redis_lpush>(table, "redis_lpush", "value");
  add_text_edit<redis_rpush>(table, "redis_rpush", "value");
  add_key_only<redis_lpop>(table, "redis_lpop");
  add_key_only<redis_rpop>(table, "redis_rpop");
  add_async(table, "redis_xadd", [](const CommandArgs& args, Services& s) {
    const KeyTarget t = read_target(args);
    const auto fields = args.required<std::vector<RedisFieldPair>>("fields");
    // Unlike the edits around it, this one replies with what the service returns.
    return Json(redis_xadd(*s.database, t.connection_id, t.database, t.key, fields));
  });
  add_text_edit<redis_xdel>(table, "redis_xdel", "id");
}

// Turns cursor text into a position: "42" gives 42, while no text or "abc" gives 0, the start. It
// has the same parameter as stream_cursor, so add_paged_reader can take either, and the return
// type must suit the Operation paired with it.
std::uint64_t number_cursor(const std::optional<std::string>& text) { return redis_cursor_number(text); }
// Stream positions stay text: an id such as "1526919030474-55" holds a dash, which
// redis_cursor_number would turn into 0 and so start over.
std::optional<std::string> stream_cursor(const std::optional<std::string>& text) { return text; }

// One page of a collection; with a `queryId` the read is tracked and a cancel answers at once.
template <auto Operation, auto Cursor>
void add_paged_reader(CommandTable& table, std::string name, std::string verb) {
  // `verb` is copied into the handler because the parameter is gone once registration returns.
  add_async(table, std::move(name), [verb](const CommandArgs& args, Services& s) {
    const KeyTarget t = read_target(args);
    const auto cursor = Cursor(args.optional<std::string>("cursor"));
    const auto count = args.required<std::uint64_t>("count");
    const auto query_id = args.optional<std::string>("queryId");
    std::shared_ptr<DatabaseService> service = s.database;
    // Everything is captured by value, the service as a shared_ptr, since a cancelled read can go
    // on after the handler has answered. A reference to `t` or `s` could then dangle.
    auto read = [service, t, cursor, count](std::optional<CancelToken> abandoned) {
      return redis_page_json(
          Operation(*service, t.connection_id, t.database, t.key, cursor, count, abandoned));
    };
    if (!query_id) return read(std::nullopt);
    // The text only labels the tracked read: verb "HSCAN" and key "user:1" give "REDIS HSCAN
    // user:1". What is run is decided by Operation alone.
    return run_cancellable_read(*s.query_tracker, *query_id, t.connection_id, "REDIS " + verb + " " + t.key,
                                read);
  });
}

// Nothing ties the three names in a line together, so a new reader needs its operation, command
// name and verb matched by hand. The cursor function is checked by the compiler through its return
// type.
void register_paged_readers(CommandTable& table) {
  add_paged_reader<redis_hscan_paged, number_cursor>(table, "redis_hscan_paged", "HSCAN");
  add_paged_reader<redis_lrange_paged, number_cursor>(table, "redis_lrange_paged", "LRANGE");
  add_paged_reader<redis_sscan_paged, number_cursor>(table, "redis_sscan_paged", "SSCAN");
  add_paged_reader<redis_zrange_paged, number_cursor>(table, "redis_zrange_paged", "ZRANGE");
  add_paged_reader<redis_xrevrange_paged, stream_cursor>(table, "redis_xrevrange_paged", "XREVRANGE");
}

void register_key_scan_and_flush(CommandTable& table) {
  add_async(table, "redis_scan_keys_paged", [](const CommandArgs& args, Services& s) {
    const auto connection_id = args.required<std::string>("connectionId");
    const auto database = args.required<std::string>("database");
    const auto pattern = args.required<std::string>("pattern");
    const std::uint64_t cursor = redis_cursor_number(args.optional<std::string>("cursor"));
    const auto count = args.required<std::uint64_t>("count");
    const auto query_id = args.optional<std::string>("queryId");
    std::shared_ptr<DatabaseService> service = s.database;
    // Unlike the collection readers, this one also hands the query id to the service, beside the
    // cancel token.
    auto read = [service, connection_id, database, pattern, cursor, count,
                 query_id](std::optional<CancelToken> abandoned) {
      return db_service_scan_keys_paged(*service, connection_id, database, pattern, cursor, count, abandoned,
                                        query_id);
    };
    // The key page is written straight to text, so the reply is a Reply and not a Json as in the
    // other readers.
    if (!query_id) return host::Reply::text(redis_key_page_text(read(std::nullopt)));
    // The page is handed over beside the tracked read's value; an abandoned read's page is never
    // looked at.
    auto page = std::make_shared<RedisKeyPage>();
    // A tracked read can only return Json, hence the separate page. The lambda holds its own
    // shared_ptr to it, so a read that is still running after a cancel writes into live memory.
    run_cancellable_read(*s.query_tracker, *query_id, connection_id, "REDIS SCAN " + pattern,
                         [read, page](const CancelToken& cancelled) {
                           *page = read(cancelled);
                           // The page is filled before this returns, so a normal end of the
                           // tracked read means that `page` is complete. The null itself carries
                           // nothing.
                           return Json(nullptr);
                         });
    return host::Reply::text(redis_key_page_text(*page));
  });
  add_async(table, "redis_flush_database", [](const CommandArgs& args, Services& s) {
    const auto connection_id = args.required<std::string>("connectionId");
    const auto database = args.required<std::string>("database");
    redis_flush_database(*s.database, connection_id, database);
    return Json(nullptr);
  });
}

void register_publish_and_subscribe(CommandTable& table) {
  add_async(table, "redis_publish", [](const CommandArgs& args, Services& s) {
    const auto connection_id = args.required<std::string>("connectionId");
    // No database is asked for, as Redis channels are not divided by database number.
    const auto channel = args.required<std::string>("channel");
    const auto message = args.required<std::string>("message");
    return Json(redis_publish(*s.database, connection_id, channel, message));
  });
  add_async(table, "redis_subscribe", [](const CommandArgs& args, Services& s) {
    const auto connection_id = args.required<std::string>("connectionId");
    const auto channels = args.required<std::vector<std::string>>("channels");
    const auto patterns = args.required<std::vector<std::string>>("patterns");
    // Both lists must be sent, but one may be empty: channels [] with patterns ["news.*"] passes.
    // Two empty lists are refused before the service is called.
    if (channels.empty() && patterns.empty()) {
      throw AppError(AppErrorKind::VALID_001, "Subscribe requires at least one channel or pattern");
    }
    return Json(redis_start_subscription(*s.database, *s.pubsub, connection_id, channels, patterns));
  });
  add_async(table, "redis_unsubscribe", [](const CommandArgs& args, Services& s) {
    // The subscription id is enough on its own; neither a connection id nor the database service
    // takes part.
    redis_stop_subscription(*s.pubsub, args.required<std::string>("subscriptionId"));
    return Json(nullptr);
  });
}

}  // namespace

void register_redis_commands(CommandTable& table) {
  register_key_commands(table);
  register_element_commands(table);
  register_paged_readers(table);
  register_key_scan_and_flush(table);
  register_publish_and_subscribe(table);
}

}  // namespace quillmere::api
