/*
 * Answers the query history commands by calling the history service and turning its entries into
 * the JSON items the front end reads. The listing and search commands share one reader for limits
 * and offsets and one list converter, so they treat numbers alike and answer an array even when
 * nothing is found. Deleting checks in stages, each with its own error, and adding answers the
 * stored entry adjusted to the request.
 */
#include "api/history.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "domain/history/history_create_request.h"
#include "domain/history/history_item.h"
#include "services/history/history_service.h"
#include "services/services.h"
#include "support/error/app_error.h"
#include "support/json/json_writer.h"
#include "support/text/decimal_integer.h"

namespace quillmere::api {

namespace {

// Limits and offsets arrive as signed 32-bit numbers and are used as unsigned counts: a negative
// limit cannot be bound (SYS_004) and a negative offset skips everything, as the front end expects.
std::uint64_t count_argument(const CommandArgs& args, std::string_view key, std::int32_t fallback) {
  // Widening to signed 64 bits first keeps the sign, and the unsigned cast then wraps it: -1
  // becomes 18446744073709551615, while 50 stays 50. The fallback stands in only when there is no
  // value, so a 0 that was sent remains 0.
  return static_cast<std::uint64_t>(
      static_cast<std::int64_t>(args.optional<std::int32_t>(key).value_or(fallback)));
}

// The items keep the order the service returned. Starting from an array makes an empty result []
// and not null.
Json items_json(const std::vector<HistoryEntry>& entries) {
  Json out = Json::array();
  for (const HistoryEntry& entry : entries)
    out.push_back(history_item_to_json(history_item_from_entry(entry)));
  return out;
}

}  // namespace

void register_history_commands(CommandTable& table) {
  add_async(table, "history_list_recent", [](const CommandArgs& args, services::Services& services) {
    return items_json(services.history->list_recent(count_argument(args, "limit", 10)));
  });
  add_async(table, "history_list", [](const CommandArgs& args, services::Services& services) {
    return items_json(services.history->list_by_connection(args.required<std::string>("connectionId"),
                                                           count_argument(args, "limit", 100),
                                                           count_argument(args, "offset", 0)));
  });
  add_async(table, "history_search", [](const CommandArgs& args, services::Services& services) {
    return items_json(services.history->search_by_connection(args.required<std::string>("connectionId"),
                                                             args.required<std::string>("searchTerm"),
                                                             count_argument(args, "limit", 100)));
  });
  add_async(table, "history_get_statistics", [](const CommandArgs& args, services::Services& services) {
    return history_statistics_to_json(
        services.history->statistics(args.required<std::string>("connectionId")));
  });
  add_async(table, "history_delete", [](const CommandArgs& args, services::Services& services) {
    // The id travels as text and must parse as a signed 64-bit decimal number; "abc" gives no
    // value and ends in VALID_003 before the service is asked.
    const std::optional<std::int64_t> id = parse_decimal_i64(args.required<std::string>("id"));
    if (!id) throw app_error_with_message(AppErrorKind::VALID_003, "Invalid history ID");
    if (!services.history->get(*id))
      throw app_error_with_message(AppErrorKind::RES_001, "History entry not found");
    // The lookup above does not settle the matter: the entry can disappear between the two calls.
    // A count of 0 is therefore an error too, with a message that tells the cases apart.
    if (services.history->remove(*id) == 0) {
      throw app_error_with_message(AppErrorKind::RES_001, "History entry not found or already deleted");
    }
    return Json(nullptr);
  });
  add_async(table, "history_clear", [](const CommandArgs& args, services::Services& services) {
    // Nothing is checked after clearing, so this handler raises no error of its own for a
    // connection without history.
    services.history->clear_by_connection(args.required<std::string>("connectionId"));
    return Json(nullptr);
  });
  add_async(table, "history_add_entry", [](const CommandArgs& args, services::Services& services) {
    const auto request = args.required<HistoryCreateRequest>("entry");
    // The item starts from the entry the service returns, so whatever is not overwritten below
    // comes from there and not from the request.
    HistoryItem item =
        history_item_from_entry(services.history->add_entry(history_entry_from_request(request)));
    // The reply echoes what was asked for: the database, and no execution time when none was given;
    // the error as it was stored, with typed passwords masked.
    item.database = request.database;
    // An unset time is copied as well, and so clears whatever the stored entry carried.
    item.execution_time = request.execution_time;
    item.row_count = request.row_count;
    // An error that was sent keeps its stored text; copying request.error here would send the
    // unmasked passwords back.
    if (!request.error) item.error.reset();
    return history_item_to_json(item);
  });
}

}  // namespace quillmere::api
