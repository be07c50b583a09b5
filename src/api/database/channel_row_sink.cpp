/*
 * Turns the steps of a streamed query into JSON events on a channel. Metadata, completion and
 * errors are built as documents and wrapped in a common envelope, while rows are written directly
 * as text. Both routes end in one send function, which turns a refused send into an exception, so
 * a closed channel interrupts whoever is producing rows. The order of events is left to the
 * caller.
 */
#include "api/database/channel_row_sink.h"

#include <nlohmann/json.hpp>

#include "domain/database/query_result_json.h"
#include "domain/database/query_result_text.h"
#include "support/error/app_error_format.h"
#include "support/json/json_writer.h"

namespace quillmere::api {

void ChannelRowSink::send_stream_event(const char* type, Json data) {
  Json event = Json::object();
  event["type"] = type;
  event["data"] = std::move(data);
  send_message(event);
}

void ChannelRowSink::send_message(const host::Message& message) {
  // The channel reports failure through its return value; throwing here saves each event method
  // from checking it.
  if (!channel_.send(message))
    throw AppError(AppErrorKind::SYS_009, "stream channel send: the channel is closed");
}

void ChannelRowSink::send_meta(const std::vector<ResultColumn>& columns, std::int32_t page,
                               std::int32_t page_size, std::optional<std::int64_t> estimated_count,
                               std::optional<std::uint64_t> auto_limit_applied) {
  Json data = Json::object();
  data["columns"] = write_result_columns_json(columns);
  data["page"] = page;
  data["pageSize"] = page_size;
  put_nullable(data, "estimatedCount", estimated_count);
  put_nullable(data, "autoLimitApplied", auto_limit_applied);
  send_stream_event("meta", std::move(data));
}

// Written straight from the cells: the same text the document writer gives for this event.
void ChannelRowSink::send_rows(ResultRows rows, RowKeys row_keys) {
  // The literals supply only the envelope, so each append call must add one complete JSON value.
  // The final "}}" closes "data" and then the event. A key renamed here must also be renamed for
  // the front end that reads it.
  std::string event = R"({"type":"rows","data":{"rows":)";
  append_result_rows_text(event, rows);
  event += R"(,"rowKeys":)";
  row_keys.append_json_text(event);
  event += "}}";
  send_message(host::Message::text(event));
}

void ChannelRowSink::send_done(std::uint64_t total_streamed, std::uint64_t elapsed_ms) {
  Json data = Json::object();
  data["totalStreamed"] = total_streamed;
  data["elapsedMs"] = elapsed_ms;
  send_stream_event("done", std::move(data));
}

void ChannelRowSink::send_error(const AppError& error) {
  Json data = Json::object();
  data["code"] = error.code();
  data["message"] = app_error_fmt(error);
  try {
    send_stream_event("error", std::move(data));
  } catch (const AppError&) {
  }
}

}  // namespace quillmere::api
