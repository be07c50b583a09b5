/*
 * Runs a statement and streams its results over a channel that the caller names in its arguments.
 * The reference is checked and resolved before the statement starts, so a malformed one fails the
 * command itself. Once streaming runs, a failure handed back by the stream is sent as an event
 * instead.
 */
#include "api/database/query_stream_command.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "api/database/channel_row_sink.h"
#include "services/database/execute/tracked_run.h"
#include "services/services.h"

namespace quillmere::api {
namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

host::Channel read_channel(const CommandArgs& args, const host::AppHandle& app) {
  const auto reference = args.required<std::string>("onEvent");
  // The start is capped at the text's length because substr throws when it lies past the end. The
  // prefix has 12 characters: "__CHANNEL__:7" leaves "7", while "abc" is cut at 3 and leaves
  // nothing.
  const std::string_view number =
      std::string_view(reference).substr(std::min(reference.size(), kChannelPrefix.size()));
  // The empty check is needed because all_of is true for an empty range, which would let the bare
  // prefix through. The unsigned char parameter keeps isdigit defined for bytes above 127.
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
  const std::optional<AppError> failure =
      stream_statement(*services.database, *services.query_tracker, connection_id, sql, options, sink);
  // A returned failure is reported on the channel and the command still answers null, so the
  // caller must watch the events to learn the outcome.
  if (failure) sink.send_error(*failure);
  return Json(nullptr);
}

}  // namespace quillmere::api
