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
class JsonCompactTarget;
}

namespace quillmere {

// The settings of every statement request of one connect. Immutable once built and shared by the
// provider, its clones and the query canceller; only the streaming flag changes.
// The password is wiped when the transport goes away.
struct ClickHouseTransport {
  ~ClickHouseTransport();

  std::string base_url;
  std::optional<std::string> user;      // header X-ClickHouse-User
  std::optional<std::string> password;  // header X-ClickHouse-Key, never in a URL or a message
  std::optional<std::string> database;  // URL parameter `database`
  HttpTlsFiles tls;
  // A read-only connection: every request carries readonly=2, so the server refuses writes.
  bool read_only = false;
  // How long a request the core sends on its own may take, its reply included.
  std::chrono::milliseconds server_reply_deadline{30000};
  // The most one reply body may hold in memory (the connection's max_result_bytes), and one value
  // of it (max_value_bytes).
  std::uint64_t max_result_bytes = 2ull << 30;
  std::uint64_t max_value_bytes = 256ull << 20;
  std::shared_ptr<HttpConnectionShare> share;
  // Set once the server refused the streaming settings; read and set without ordering.
  std::shared_ptr<std::atomic<bool>> streaming_unsupported = std::make_shared<std::atomic<bool>>(false);
  // Set once the server refused the setting of statement_read_settings (a user whose profile is
  // readonly=1 may change no setting); read and set without ordering.
  std::shared_ptr<std::atomic<bool>> read_settings_refused = std::make_shared<std::atomic<bool>>(false);
};

using ClickHouseSettings = std::vector<std::pair<std::string, std::string>>;

// The settings of every statement whose rows are read: a float's NaN and infinities come as the
// strings "nan", "inf" and "-inf" instead of null. None once the server refused them.
ClickHouseSettings statement_read_settings(const ClickHouseTransport& transport);

// `base` with each setting of `over` in place of the one of the same name, or after the others.
ClickHouseSettings merge_settings(ClickHouseSettings base, const ClickHouseSettings& over);

// One statement request: the URL carries the parameters, form-encoded, in the order
// default_format, database (unless the settings name another), query_id, then `settings` (and
// readonly=2 on a read-only connection unless the settings name readonly); the body is the SQL
// text.
struct ClickHouseRequest {
  std::string sql;
  std::optional<std::string> format;
  std::optional<std::string> query_id;
  ClickHouseSettings settings;
};

// The POST that carries `request` (exposed for the stream reader, which reads the answer itself).
HttpRequest clickhouse_http_request(const ClickHouseTransport& transport, const ClickHouseRequest& request);

// How one request waits and what it may hold.
struct ClickHouseReadOptions {
  // Polled while the exchange waits; true ends it (HttpCancelled).
  std::function<bool()> aborted;
  // A request the core sends on its own (handshake, ping, metadata): bounded, reply included, by
  // the transport's server_reply_deadline; past it CONN_011 naming the deadline.
  bool core = false;
  // The reply is handed over in batches, not held: it is not counted against max_result_bytes.
  bool batched = false;
};

// http_send for a statement request: a reply whose head has come and that then brings no byte for
// the transport's server_reply_deadline ends with CONN_011 naming it (a statement may wait for
// its first byte as long as the server computes; the user ends that with a cancel). `aborted`
// is polled as well. Throws HttpError and HttpCancelled as http_send does.
HttpResponseHead clickhouse_send(const ClickHouseTransport& transport, const HttpRequest& http,
                                 HttpHandlers handlers, const std::function<bool()>& aborted);

// Sends `request`; a 2xx answer's body goes to `on_body` piece by piece as it arrives. Throws
// QUERY_001 "ClickHouse request failed: {}" when sending fails, "Failed to read ClickHouse
// response: {}" when the body breaks off, "ClickHouse error ({status}): {body}" for any other
// status, the reply cap error as soon as a held body grows past the transport's
// max_result_bytes (the transfer ends there), CONN_011 past a deadline, and what `on_body` throws.
void clickhouse_exchange(const ClickHouseTransport& transport, const ClickHouseRequest& request,
                         const ClickHouseReadOptions& options,
                         const std::function<void(std::string_view)>& on_body);

// clickhouse_exchange collecting the whole body of a statement's request.
std::string post_sql(const ClickHouseTransport& transport, const ClickHouseRequest& request,
                     const std::function<bool()>& aborted = {});
// The same for a request the core sends on its own (ClickHouseReadOptions::core).
std::string post_core_sql(const ClickHouseTransport& transport, const ClickHouseRequest& request);

// clickhouse_exchange reading a JSONCompact answer into `target` as it arrives (JsonCompactReader,
// with the transport's value cap), so the body is never held. A request refused for the
// statement_read_settings it names is sent again without them, and they are not sent again.
void post_json_compact(const ClickHouseTransport& transport, const ClickHouseRequest& request,
                       JsonCompactTarget& target, const ClickHouseReadOptions& options);

// post_sql without format, query id or settings; the body is dropped.
void execute_statement_discard(const ClickHouseTransport& transport, const std::string& sql);

}  // namespace quillmere
