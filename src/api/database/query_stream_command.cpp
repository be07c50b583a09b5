#include "api/database/query_stream_command.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "api/database/channel_row_sink.h"
#include "providers/database/utils/query_tracker.h"
#include "services/database/row_ops.h"
#include "services/services.h"

namespace quillmere::api {
namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

host::Channel read_channel(const CommandArgs& args, const host::AppHandle& app) {
  const auto reference = args.required<std::string>("onEvent");
  const std::string_view number =
      std::string_view(reference).substr(std::min(reference.size(), kChannelPrefix.size()));
  if (!reference.starts_with(kChannelPrefix) || number.empty() ||
      !std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c); })) {
    throw ArgsError("onEvent", args.command(), "invalid channel reference `" + reference + "`");
  }
  return app.channel(reference);
}

}  // namespace

Json execute_stream(const CommandArgs& args, services::Services& services, const host::AppHandle& app) {
  const auto connection_id = args.required<std::string>("connectionId");
  const auto sql = args.required<std::string>("query");
  const std::optional<ExecuteOptions> options = args.optional<ExecuteOptions>("options");
  ChannelRowSink sink(read_channel(args, app));
  if (!options || !options->query_id) {
    throw AppError(AppErrorKind::VALID_001, "streaming execute requires options.queryId");
  }
  const QueryId& query_id = *options->query_id;
  QueryTracker& tracker = *services.query_tracker;
  const CancelToken cancel_token =
      tracker_register_query(tracker, sql, query_id, connection_id, options->session_id);
  std::optional<AppError> outcome;
  try {
    open_table_stream(*services.database, connection_id, sql, *options, query_id, sink, cancel_token);
  } catch (const AppError& error) {
    outcome = error;
  }
  tracker_unregister_query(tracker, query_id, cancel_token);
  // A stream that ended sent "done" and stays done; a cancel only names the reason it failed.
  if (outcome && cancel_token.fired()) outcome = AppError::from_kind(AppErrorKind::QUERY_002);
  if (outcome) sink.send_error(*outcome);
  return Json(nullptr);
}

}  // namespace quillmere::api
