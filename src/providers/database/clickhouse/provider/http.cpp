#include "providers/database/clickhouse/provider/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "providers/database/clickhouse/provider/clickhouse_errors.h"
#include "support/error/connection_errors.h"

namespace quillmere {
namespace {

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
  ClickHouseSettings parameters;
  if (request.format) parameters.emplace_back("default_format", *request.format);
  if (transport.database) parameters.emplace_back("database", *transport.database);
  if (request.query_id) parameters.emplace_back("query_id", *request.query_id);
  parameters.insert(parameters.end(), request.settings.begin(), request.settings.end());
  const bool names_readonly = std::any_of(request.settings.begin(), request.settings.end(),
                                          [](const auto& setting) { return setting.first == "readonly"; });
  if (transport.read_only && !names_readonly) parameters.emplace_back("readonly", "2");

  HttpRequest http;
  http.method = "POST";
  http.url = transport.base_url;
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

namespace {

std::string post(const ClickHouseTransport& transport, HttpRequest http,
                 const std::function<bool()>& aborted) {
  HttpResponse response;
  HttpHandlers handlers;
  handlers.cancelled = aborted;
  handlers.on_chunk = [&](std::string_view chunk) {
    // Thrown from here, the error ends the transfer before the body outgrows the cap.
    if (chunk.size() > transport.max_result_bytes - response.body.size())
      throw clickhouse_reply_cap_error(transport.max_result_bytes);
    response.body.append(chunk);
  };
  try {
    response.head = http_send(http, handlers);
  } catch (const HttpError& error) {
    if (error.response_started()) throw clickhouse_read_error(error.what());
    throw clickhouse_request_error(error.what());
  }
  if (!response.head.is_success()) throw clickhouse_status_error(response.head.status, response.body);
  return std::move(response.body);
}

}  // namespace

std::string post_sql(const ClickHouseTransport& transport, const ClickHouseRequest& request,
                     const std::function<bool()>& aborted) {
  return post(transport, clickhouse_http_request(transport, request), aborted);
}

std::string post_core_sql(const ClickHouseTransport& transport, const ClickHouseRequest& request) {
  HttpRequest http = clickhouse_http_request(transport, request);
  http.timeouts.total = transport.server_reply_deadline;
  const auto started = std::chrono::steady_clock::now();
  try {
    return post(transport, std::move(http), {});
  } catch (const AppError&) {
    if (std::chrono::steady_clock::now() - started >= transport.server_reply_deadline)
      throw server_reply_deadline_error(transport.server_reply_deadline.count());
    throw;
  }
}

void execute_statement_discard(const ClickHouseTransport& transport, const std::string& sql) {
  post_sql(transport, ClickHouseRequest{sql, std::nullopt, std::nullopt, {}});
}

}  // namespace quillmere
