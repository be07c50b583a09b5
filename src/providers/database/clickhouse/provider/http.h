#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "providers/support/http/http_client.h"

namespace quillmere {

// The settings of every statement request of one connect. Immutable once built and shared by the
// provider, its clones and the query canceller; only the streaming flag changes.
struct ClickHouseTransport {
  std::string base_url;
  std::optional<std::string> user;      // header X-ClickHouse-User
  std::optional<std::string> password;  // header X-ClickHouse-Key, never in a URL or a message
  std::optional<std::string> database;  // URL parameter `database`
  HttpTlsFiles tls;
  // A read-only connection: every request carries readonly=2, so the server refuses writes.
  bool read_only = false;
  // How long a request the core sends on its own may take, its reply included.
  std::chrono::milliseconds server_reply_deadline{30000};
  // The most one reply body may hold in memory (the connection's max_result_bytes).
  std::uint64_t max_result_bytes = 2ull << 30;
  std::shared_ptr<HttpConnectionShare> share;
  // Set once the server refused the streaming settings; read and set without ordering.
  std::shared_ptr<std::atomic<bool>> streaming_unsupported = std::make_shared<std::atomic<bool>>(false);
};

using ClickHouseSettings = std::vector<std::pair<std::string, std::string>>;

// `base` with each setting of `over` in place of the one of the same name, or after the others.
ClickHouseSettings merge_settings(ClickHouseSettings base, const ClickHouseSettings& over);

// One statement request: the URL carries the parameters, form-encoded, in the order
// default_format, database, query_id, then `settings` (and readonly=2 on a read-only connection
// unless the settings name readonly); the body is the SQL text.
struct ClickHouseRequest {
  std::string sql;
  std::optional<std::string> format;
  std::optional<std::string> query_id;
  ClickHouseSettings settings;
};

// The POST that carries `request` (exposed for the stream reader, which reads the answer itself).
HttpRequest clickhouse_http_request(const ClickHouseTransport& transport, const ClickHouseRequest& request);

// Sends and reads the whole body. A 2xx answer gives the body; throws QUERY_001 "ClickHouse
// request failed: {}" when sending fails, "Failed to read ClickHouse response: {}" when the body
// breaks off, "ClickHouse error ({status}): {body}" for any other status, and the reply cap error
// as soon as the body grows past the transport's max_result_bytes (the transfer ends there).
// `aborted`, when given, is polled while the exchange waits; true ends it (QUERY_001).
std::string post_sql(const ClickHouseTransport& transport, const ClickHouseRequest& request,
                     const std::function<bool()>& aborted = {});

// post_sql for a request the core sends on its own (handshake, ping, metadata): bounded, reply
// included, by the transport's server_reply_deadline; past it CONN_011 naming the deadline.
std::string post_core_sql(const ClickHouseTransport& transport, const ClickHouseRequest& request);

// post_sql without format, query id or settings; the body is dropped.
void execute_statement_discard(const ClickHouseTransport& transport, const std::string& sql);

}  // namespace quillmere
