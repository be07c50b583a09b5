/*
 * Sends SQL to ClickHouse as HTTP POST requests and returns the reply as text or as rows. A
 * request is built from the transport and the statement, sent with a watch for aborts and stalls,
 * and wrapped in an exchange that applies the size caps and turns failures into application
 * errors. The text calls collect the body, while the row call feeds it to a JsonCompactReader as
 * it arrives. The transport's `read_settings_refused` flag carries one server's refusal over to
 * later statements.
 */
#include "providers/database/clickhouse/provider/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "providers/database/clickhouse/provider/clickhouse_errors.h"
#include "providers/database/clickhouse/provider/compact_reader.h"
#include "providers/database/runtime/ssh/ssh_connect_abort.h"
#include "support/crypto/secret_text.h"
#include "support/error/connection_errors.h"
#include "support/text/trim_space.h"
#include "support/text/utf8_lossy.h"

namespace quillmere {

ClickHouseTransport::~ClickHouseTransport() {
  if (password) wipe_text(*password);
}

namespace {

// Form encoding, not plain percent-encoding: a space becomes '+', '*' stays and '~' is escaped, so
// "a b~" gives "a+b%7E".
void append_form_encoded(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
}

}  // namespace

namespace {

constexpr std::string_view kQuoteDenormals = "output_format_json_quote_denormals";

bool names_setting(const ClickHouseSettings& settings, std::string_view name) {
  return std::any_of(settings.begin(), settings.end(),
                     [&](const auto& setting) { return setting.first == name; });
}

// "Code: 164 ... Cannot modify 'output_format_json_quote_denormals' setting in readonly mode", or
// as a URL parameter "Cannot override setting (output_format_json_quote_denormals) in readonly mode".
bool refuses_read_settings(const AppError& error) {
  // Code and setting name must both be present, so a read-only refusal of some other setting does
  // not match.
  const std::string& text = error.message();
  const std::string name(kQuoteDenormals);
  return text.find("Code: 164") != std::string::npos && (text.find("'" + name + "'") != std::string::npos ||
                                                         text.find("(" + name + ")") != std::string::npos);
}

}  // namespace

ClickHouseSettings statement_read_settings(const ClickHouseTransport& transport) {
  // Set by `post_json_compact` after a refusal; from then on the setting is left out, and requests
  // built from this result are not refused over it again.
  if (transport.read_settings_refused->load()) return {};
  return {{std::string(kQuoteDenormals), "1"}};
}

// `over` wins: a name already present keeps its place and takes the new value, and a new name goes
// to the end.
ClickHouseSettings merge_settings(ClickHouseSettings base, const ClickHouseSettings& over) {
  for (const auto& setting : over) {
    const auto same = std::find_if(base.begin(), base.end(),
                                   [&](const auto& present) { return present.first == setting.first; });
    if (same == base.end()) {
      base.push_back(setting);
    } else {
      same->second = setting.second;
    }
  }
  return base;
}

HttpRequest clickhouse_http_request(const ClickHouseTransport& transport, const ClickHouseRequest& request) {
  const auto names = [&](std::string_view name) { return names_setting(request.settings, name); };
  ClickHouseSettings parameters;
  if (request.format) parameters.emplace_back("default_format", *request.format);
  if (transport.database && !names("database")) parameters.emplace_back("database", *transport.database);
  if (request.query_id) parameters.emplace_back("query_id", *request.query_id);
  parameters.insert(parameters.end(), request.settings.begin(), request.settings.end());
  // At 2, ClickHouse refuses writes but still accepts other settings; at 1 it would refuse changed
  // settings in the URL as well. A "readonly" among the request's own settings takes precedence,
  // as "database" does above.
  if (transport.read_only && !names("readonly")) parameters.emplace_back("readonly", "2");

  HttpRequest http;
  http.method = "POST";
  http.url = transport.base_url;
  // The first parameter is joined with '?', so `base_url` must not carry a query of its own.
  char separator = '?';
  for (const auto& [name, value] : parameters) {
    http.url.push_back(separator);
    append_form_encoded(http.url, name);
    http.url.push_back('=');
    append_form_encoded(http.url, value);
    separator = '&';
  }
  if (transport.user) http.headers.push_back({"X-ClickHouse-User", *transport.user});
  if (transport.password) http.headers.push_back({"X-ClickHouse-Key", *transport.password});
  http.body = request.sql;
  http.tls = transport.tls;
  // The credentials travel in headers, which a redirect would hand to the next host.
  http.follow_redirects = false;
  http.share = transport.share;
  return http;
}

HttpResponseHead clickhouse_send(const ClickHouseTransport& transport, const HttpRequest& http,
                                 HttpHandlers handlers, const std::function<bool()>& aborted) {
  using Clock = std::chrono::steady_clock;
  // Both set on the sending thread, which also polls `cancelled`.
  std::optional<Clock::time_point> last_byte;
  bool stalled = false;
  const auto deadline = transport.server_reply_deadline;
  // Moved out first, because the wrappers that call them take over their slots. The wrappers refer
  // to locals of this call and must not outlive it.
  auto on_head = std::move(handlers.on_head);
  auto on_chunk = std::move(handlers.on_chunk);
  handlers.on_head = [&](const HttpResponseHead& head) {
    last_byte = Clock::now();
    if (on_head) on_head(head);
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    last_byte = Clock::now();
    if (on_chunk) on_chunk(chunk);
  };
  // A user's connect that a disconnect or delete ends meanwhile stops its exchange too.
  const SshConnectAbort* connect_abort = ConnectAbortScope::current();
  handlers.cancelled = [&] {
    if (aborted && aborted()) return true;
    if (connect_abort != nullptr && connect_abort->aborted()) return true;
    // Measures the silence since the last head or chunk, not the whole transfer: with a deadline
    // of 30 seconds, a reply that sends something every 10 may run on. Before the head arrives
    // `last_byte` is empty and this check cannot fire.
    stalled = last_byte && Clock::now() - *last_byte >= deadline;
    return stalled;
  };
  try {
    return http_send(http, handlers);
  } catch (const HttpCancelled&) {
    // One exception type covers all the reasons to cancel, so the cause is sorted out here. The
    // caller's own abort goes on as HttpCancelled.
    if (stalled) throw server_reply_deadline_error(deadline.count());
    if (connect_abort != nullptr && connect_abort->aborted())
      throw clickhouse_request_error("the connect was ended");
    throw;
  }
}

void clickhouse_exchange(const ClickHouseTransport& transport, const ClickHouseRequest& request,
                         const ClickHouseReadOptions& options,
                         const std::function<void(std::string_view)>& on_body) {
  HttpRequest http = clickhouse_http_request(transport, request);
  if (options.core) http.timeouts.total = transport.server_reply_deadline;
  const auto started = std::chrono::steady_clock::now();
  std::optional<int> refused;
  std::string refusal;
  std::uint64_t held = 0;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpResponseHead& head) {
    if (!head.is_success()) refused = head.status;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // Thrown from here, the error ends the transfer before the body outgrows the cap.
    if (refused || !options.batched) {
      // `held` never exceeds the cap, so the subtraction cannot wrap. With a cap of 100 and 90
      // held, a chunk of 10 passes and one of 11 throws. A successful batched reply is not
      // counted, but an error body is.
      if (chunk.size() > transport.max_result_bytes - held)
        throw clickhouse_reply_cap_error(transport.max_result_bytes);
      held += chunk.size();
    }
    if (refused) {
      refusal.append(chunk);
    } else {
      on_body(chunk);
    }
  };
  try {
    // Two levels, because an error thrown from the inner catch is seen only by an enclosing try.
    // The outer one can thus still report a core exchange that failed past its deadline as the
    // deadline error, unless the error is already CONN_011.
    try {
      clickhouse_send(transport, http, std::move(handlers), options.aborted);
    } catch (const HttpError& error) {
      // A core exchange's only libcurl timeout is its total, which is the reply deadline: libcurl
      // keeps it from its own start, so it is the deadline whatever our clock says of the time taken.
      if (options.core && error.timed_out())
        throw server_reply_deadline_error(transport.server_reply_deadline.count());
      if (error.response_started()) throw clickhouse_read_error(error.what());
      throw clickhouse_request_error(error.what());
    }
  } catch (const AppError& error) {
    if (options.core && !error.is(AppErrorKind::CONN_011) &&
        std::chrono::steady_clock::now() - started >= transport.server_reply_deadline)
      throw server_reply_deadline_error(transport.server_reply_deadline.count());
    throw;
  }
  // Thrown only after the transfer ends, so the error has the server's whole message to work with.
  if (refused) throw clickhouse_status_error(*refused, refusal);
}

namespace {

std::string collect(const ClickHouseTransport& transport, const ClickHouseRequest& request,
                    const ClickHouseReadOptions& options) {
  std::string body;
  clickhouse_exchange(transport, request, options, [&](std::string_view chunk) { body.append(chunk); });
  return body;
}

}  // namespace

std::string post_sql(const ClickHouseTransport& transport, const ClickHouseRequest& request,
                     const std::function<bool()>& aborted) {
  return collect(transport, request, ClickHouseReadOptions{aborted, false, false});
}

std::string post_core_sql(const ClickHouseTransport& transport, const ClickHouseRequest& request) {
  return collect(transport, request, ClickHouseReadOptions{{}, true, false});
}

void post_json_compact(const ClickHouseTransport& transport, const ClickHouseRequest& request,
                       JsonCompactTarget& target, const ClickHouseReadOptions& options) {
  JsonCompactReader reader(target, transport.max_value_bytes);
  // A server that fails once rows are out writes its error as plain text where the JSON breaks
  // off ("Code: 395, e.displayText() = ..."): that text, at most this much, is the error.
  constexpr std::size_t kMaxErrorBytes = 2048;
  std::uint64_t fed = 0;
  bool answered = false;
  std::optional<std::string> server_error;
  const auto error_text = [&] {
    return clickhouse_stream_exception_error(trim_space(utf8_byte_prefix(*server_error, kMaxErrorBytes)));
  };
  const auto on_body = [&](std::string_view chunk) {
    answered = true;
    if (server_error) {
      // Takes only what still fits: with 2000 bytes held, 48 more. The `min` keeps the subtraction
      // from wrapping.
      server_error->append(chunk.substr(0, kMaxErrorBytes - std::min(kMaxErrorBytes, server_error->size())));
      if (server_error->size() >= kMaxErrorBytes) throw error_text();
      return;
    }
    try {
      reader.feed(chunk);
      fed += chunk.size();
    } catch (const AppError&) {
      const auto at = reader.malformed_at();
      // The reader's offset counts from the start of the body, `fed` covers the chunks before this
      // one, and their difference is the place in this chunk: 1040 with 1000 fed is byte 40.
      // Unless "Code: " stands right there, the parse error goes on as it is.
      if (!at || *at < fed || chunk.substr(*at - fed).rfind("Code: ", 0) != 0) throw;
      server_error = std::string(chunk.substr(*at - fed, kMaxErrorBytes));
      if (server_error->size() >= kMaxErrorBytes) throw error_text();
    }
  };
  try {
    clickhouse_exchange(transport, request, options, on_body);
  } catch (const AppError& error) {
    // A second try is made only while no body has reached the reader, which would otherwise go on
    // from a half-read reply. A refusal leaves `answered` false, since the exchange keeps an error
    // body to itself.
    if (answered || !names_setting(request.settings, kQuoteDenormals) || !refuses_read_settings(error)) throw;
    transport.read_settings_refused->store(true);
    ClickHouseRequest without = request;
    std::erase_if(without.settings, [](const auto& setting) { return setting.first == kQuoteDenormals; });
    clickhouse_exchange(transport, without, options, on_body);
  }
  // Checked before `finish`, because the reader stopped in the middle of the JSON and the server's
  // message is the real cause. This is where a message shorter than the limit is thrown.
  if (server_error) throw error_text();
  reader.finish();
}

// The reply text is dropped, but the exchange still runs to its end, so a failing status throws.
void execute_statement_discard(const ClickHouseTransport& transport, const std::string& sql) {
  post_sql(transport, ClickHouseRequest{sql, std::nullopt, std::nullopt, {}});
}

}  // namespace quillmere
