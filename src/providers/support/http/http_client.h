#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// A header's value may carry a credential (a key, a bearer token): it is wiped when the header
// goes. No constructor is declared, so a header stays an aggregate ({"Name", "value"}).
struct HttpHeader {
  ~HttpHeader();

  std::string name;
  std::string value;

  bool operator==(const HttpHeader&) const = default;
};

// Limits of one exchange; absent means none. `total` covers connecting, sending and the whole
// body, so it also ends a transfer that stalls mid-body.
struct HttpTimeouts {
  std::optional<std::chrono::milliseconds> connect;
  std::optional<std::chrono::milliseconds> total;
  // An answer that brings no byte for this long (whole seconds, at least one) ends the exchange
  // with an HttpError, however much of the total is left.
  std::optional<std::chrono::seconds> stall;
};

// Files of the TLS set-up; absent ones are not used. Without a CA file the system store decides.
// The peer's certificate and host name are always checked.
struct HttpTlsFiles {
  std::optional<std::string> ca_file;
  std::optional<std::string> client_cert_file;
  std::optional<std::string> client_key_file;

  bool operator==(const HttpTlsFiles&) const = default;
};

// Open connections that the exchanges naming it reuse, so a client that sends many small requests
// to one server does not connect (and shake hands) for each. Thread-safe; shared by every holder.
class HttpConnectionShare {
 public:
  HttpConnectionShare();
  ~HttpConnectionShare();
  HttpConnectionShare(const HttpConnectionShare&) = delete;
  HttpConnectionShare& operator=(const HttpConnectionShare&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Header values may carry a credential (an API key, a password): each header wipes its own.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order after the ones libcurl adds itself (Host, Accept).
  std::vector<HttpHeader> headers;
  std::string body;
  HttpTimeouts timeouts;
  HttpTlsFiles tls;
  // False answers a redirect as it is, for requests whose headers carry a credential that must
  // not follow the request to another host.
  bool follow_redirects = true;
  // Null: the exchange uses a connection of its own.
  std::shared_ptr<HttpConnectionShare> share;
};

// The status line and headers of an answer, known before its body.
struct HttpResponseHead {
  int status = 0;
  // The exact length the server declared (Content-Length without a transfer coding); none for a
  // chunked or unframed body.
  std::optional<std::uint64_t> content_length;
  std::vector<HttpHeader> headers;  // in arrival order, of the final answer after redirects

  bool is_success() const { return status >= 200 && status <= 299; }
};

// What one exchange hands back as it goes. Called on the sending thread, in this order: `on_head`
// once, then `on_chunk` per piece of body as it arrives (never empty). An exception thrown by
// either ends the transfer and is rethrown unchanged by http_send. `cancelled` is polled while the
// exchange waits on the network (several times a second); answering true aborts it.
struct HttpHandlers {
  std::function<void(const HttpResponseHead&)> on_head;
  std::function<void(std::string_view chunk)> on_chunk;
  std::function<bool()> cancelled;
};

// The exchange failed on the transport: no connection, TLS, a time-out, a broken body, or a
// request refused before sending. `response_started` tells whether the answer's head had arrived.
class HttpError : public std::runtime_error {
 public:
  HttpError(const std::string& text, bool response_started, bool timed_out = false)
      : std::runtime_error(text), response_started_(response_started), timed_out_(timed_out) {}
  bool response_started() const { return response_started_; }
  // libcurl ended the exchange at one of the request's timeouts.
  bool timed_out() const { return timed_out_; }

 private:
  bool response_started_;
  bool timed_out_;
};

// The `cancelled` handler asked for the abort.
class HttpCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "the HTTP exchange was cancelled"; }
};

// True when http_send would send the header: the name an HTTP token, the value without CR, LF or
// NUL.
bool http_header_is_valid(const HttpHeader& header);

// Sends one request and streams its answer into `handlers`; blocks until the body has ended.
// Redirects are followed unless the request says otherwise (at most 10, each to the same scheme,
// host and port: require_redirect_allowed). Header names must be HTTP tokens and values may not
// hold CR, LF or NUL: libcurl would pass them through into the request, so they are refused with HttpError
// before anything is sent. Any status is an answer, not an error: the caller reads `status`.
// Throws HttpError, HttpCancelled, or what a handler threw. Safe from any thread; every call uses
// its own connection unless the request names a share.
HttpResponseHead http_send(const HttpRequest& request, const HttpHandlers& handlers);

// The same, collecting the body in memory; for small answers (manifests, API replies).
struct HttpResponse {
  HttpResponseHead head;
  std::string body;
};
HttpResponse http_fetch(const HttpRequest& request, const std::function<bool()>& cancelled = {});

// "404 Not Found": the number, a blank and the standard reason phrase, or "<unknown status code>"
// for a number without one.
std::string http_status_text(int status);

// Refuses (HttpError) a URL that is not https, except plain http to the loopback address (the
// local peers of the tests): downloads and online services never travel in the clear.
void require_secure_url(std::string_view url);

// Refuses (HttpError) following a redirect from `from` to `location` (absolute, or relative to
// `from`) unless both have the same scheme, host and port: a request carries the user's data and
// credentials, which no answer may send to another server, nor to another service on the same host.
void require_redirect_allowed(std::string_view from, std::string_view location);

}  // namespace quillmere
