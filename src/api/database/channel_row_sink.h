#pragma once

#include "host/app.h"
#include "services/database/execute/row_stream_sink.h"
#include "support/error/app_error.h"

namespace quillmere::api {

// The stream's events on the front end's channel, one compact JSON object each:
// {"type": "meta" | "rows" | "done" | "error", "data": {...}}. A failed send throws SYS_009
// "stream channel send: ...".
class ChannelRowSink : public RowStreamSink {
 public:
  explicit ChannelRowSink(host::Channel channel) : channel_(std::move(channel)) {}

  void send_meta(const std::vector<ResultColumn>& columns, std::int32_t page, std::int32_t page_size,
                 std::optional<std::int64_t> estimated_count,
                 std::optional<std::uint64_t> auto_limit_applied) override;
  void send_rows(ResultRows rows, RowKeys row_keys) override;
  void send_done(std::uint64_t total_streamed, std::uint64_t elapsed_ms) override;
  // Not part of the sink: only the command reports the outcome. A failed send is ignored.
  void send_error(const AppError& error);

 private:
  void send_stream_event(const char* type, Json data);
  void send_message(const host::Message& message);

  host::Channel channel_;
};

}  // namespace quillmere::api
