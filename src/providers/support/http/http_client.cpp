/*
 * Runs one blocking HTTP exchange on a fresh libcurl handle and hands the answer to the caller's
 * handlers as it arrives. http_send sets the options and performs the transfer; libcurl then calls
 * back into an Exchange, which assembles the head, vets redirects and delivers the head before the
 * first body chunk. Exceptions and cancellation are noted in the Exchange, stop the transfer and
 * surface once libcurl has returned. http_fetch builds on this to collect a whole body, and a
 * connection share lets separate exchanges reuse connections and TLS sessions.
 */
#include "providers/support/http/http_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <exception>
#include <mutex>
#include <new>

#include "providers/support/http/curl_handles.h"
#include "providers/support/http/curl_wiping_memory.h"
#include "support/crypto/secret_text.h"

namespace quillmere {
namespace curl {

CurlPtr new_easy_handle() {
  // A function-local static, so concurrent first callers wait for one start. A failure code is
  // kept too: later calls report it again without another attempt.
  static const CURLcode global = start_with_wiping_memory();
  if (global != CURLE_OK) {
    throw HttpError(fmt::format("libcurl could not start: {}", curl_easy_strerror(global)), false);
  }
  CurlPtr handle(curl_easy_init());
  if (!handle) throw HttpError("libcurl could not make a transfer handle", false);
  return handle;
}

}  // namespace curl

// Header values can carry credentials, so the text is overwritten before its memory is given back.
HttpHeader::~HttpHeader() { wipe_text(value); }

namespace {

// The characters HTTP allows in a field name; a space or colon would change how the line is split.
bool is_token_char(unsigned char c) {
  return std::isalnum(c) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool valid_value(std::string_view value) {
  // The explicit length 3 keeps the NUL in the set, where a plain literal would end at it. A line
  // break in a value would start another header line.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void check_header(const HttpHeader& header) {
  if (!valid_name(header.name)) {
    throw HttpError(fmt::format("Invalid HTTP header name: '{}'", header.name), false);
  }
  if (!valid_value(header.value)) {
    throw HttpError(
        fmt::format("Invalid value for HTTP header '{}': it holds a line break or NUL", header.name), false);
  }
}

bool ieq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The first match wins when a name is repeated. The pointer refers into the vector and lasts until
// that changes.
const std::string* find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (ieq(h.name, name)) return &h.value;
  }
  return nullptr;
}

// Answers a length only when the header is a plain number from end to end: "12" gives 12, while
// "12, 12", "+12" or a number beyond 64 bits gives none. With a Transfer-Encoding the body's
// framing sets the length, so Content-Length is not consulted.
std::optional<std::uint64_t> exact_length(const std::vector<HttpHeader>& headers) {
  if (find_header(headers, "Transfer-Encoding")) return std::nullopt;
  const std::string* value = find_header(headers, "Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

// One exchange's state, reached by libcurl's callbacks through their user pointer. The callbacks
// never let an exception out: they stash it and make libcurl stop.
struct Exchange {
  const HttpHandlers& handlers;
  CURL* handle = nullptr;
  HttpResponseHead head;
  // Keeps on_head to a single call, and later tells the thrower whether the failure came after the
  // head.
  bool head_delivered = false;
  bool follows_redirects = true;
  // Holds what a callback threw until http_send can rethrow it outside libcurl.
  std::exception_ptr failure;
  bool cancelled = false;

  // A status line starts a new answer (an interim one, or the next hop of a redirect).
  void header_line(std::string_view line) {
    if (line.rfind("HTTP/", 0) == 0) {
      head = HttpResponseHead{};
      const auto space = line.find(' ');
      if (space != std::string_view::npos) {
        // Parsing stops at the first non-digit: "HTTP/1.1 404 Not Found" gives 404, and "HTTP/2
        // 200" gives 200.
        std::from_chars(line.data() + space + 1, line.data() + line.size(), head.status);
      }
      return;
    }
    const std::string_view content = trim(line);
    // The blank line ends a head. Interim answers and redirects about to be followed are not shown
    // to the handlers; a 3xx without a Location, or with following switched off, is delivered as
    // the final answer.
    if (content.empty()) {
      const bool interim = head.status >= 100 && head.status <= 199;
      const bool redirected = follows_redirects && head.status >= 300 && head.status <= 399 &&
                              find_header(head.headers, "Location") != nullptr;
      // A refusal thrown here aborts the transfer while the hop's head is still being read, before
      // the next request goes out.
      if (redirected) check_redirect(*find_header(head.headers, "Location"));
      if (!interim && !redirected) deliver_head();
      return;
    }
    const auto colon = content.find(':');
    if (colon == std::string_view::npos) return;  // not a field line; libcurl has judged it already
    head.headers.push_back(
        {std::string(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1)))});
  }

  // Before libcurl follows it: the hop's own URL is the base a relative Location resolves against.
  void check_redirect(const std::string& location) const {
    // The text belongs to the handle, so it is not freed here.
    char* current = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || current == nullptr) {
      throw HttpError("Refusing to follow a redirect from an unknown address", false);
    }
    require_redirect_allowed(current, location);
  }

  void deliver_head() {
    if (head_delivered) return;
    head.content_length = exact_length(head.headers);
    // Set before the call, so a handler that throws is not called a second time.
    head_delivered = true;
    if (handlers.on_head) handlers.on_head(head);
  }
};

// libcurl is C code, and an exception must not unwind through its frames. False tells the callback
// to return its stop value.
template <class Body>
bool guarded(Exchange& exchange, Body&& body) {
  try {
    body();
    return true;
  } catch (...) {
    exchange.failure = std::current_exception();
    return false;
  }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  const bool ok = guarded(exchange, [&] { exchange.header_line(std::string_view(data, length)); });
  // Returning anything but the full length makes libcurl abort the transfer.
  return ok ? length : 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  // For an empty chunk 0 is also the full count, so this does not abort.
  if (length == 0) return 0;
  const bool ok = guarded(exchange, [&] {
    // Does its work on the first chunk; on later ones it returns at once.
    exchange.deliver_head();
    if (exchange.handlers.on_chunk) exchange.handlers.on_chunk(std::string_view(data, length));
  });
  return ok ? length : 0;
}

// A non-zero answer aborts the transfer. libcurl also calls this while no data moves, so
// cancelling does not have to wait for the next chunk.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (!exchange.handlers.cancelled) return 0;
  bool stop = false;
  if (!guarded(exchange, [&] { stop = exchange.handlers.cancelled(); })) return 1;
  exchange.cancelled = stop;
  return stop ? 1 : 0;
}

bool is_loopback_http(std::string_view url) {
  try {
    require_secure_url(url);
  } catch (const HttpError&) {
    return false;
  }
  return url.rfind("http://", 0) == 0;
}

// curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
// reads; numeric options therefore take 1L, not 1.
template <class T>
void set(CURL* handle, CURLoption option, T value) {
  const CURLcode code = curl_easy_setopt(handle, option, value);
  if (code == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
  if (code != CURLE_OK) {
    throw HttpError(fmt::format("libcurl refused an option: {}", curl_easy_strerror(code)), false);
  }
}

curl::CurlSlistPtr header_list(const std::vector<HttpHeader>& headers) {
  curl::CurlSlistPtr list;
  auto append = [&](const std::string& line) {
    // Copies the line, which is why the caller can wipe its own. A null list starts a new one, and
    // on failure the old list stays valid and owned.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) throw std::bad_alloc();
    (void)list.release();
    // The returned head normally equals the old one, so ownership is released first; a bare reset
    // would free the list just extended.
    list.reset(grown);
  };
  // libcurl would otherwise hold back bodies over 1 KiB waiting for "100 Continue".
  append("Expect:");
  for (const auto& h : headers) {
    check_header(h);
    // "Name:" alone makes libcurl drop the header; "Name;" sends it with an empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    // The line may hold a credential, so it is wiped on both ways out.
    try {
      append(line);
    } catch (...) {
      wipe_text(line);
      throw;
    }
    wipe_text(line);
  }
  return list;
}

// Files left unset keep libcurl's defaults; the peer and host name checks are switched on in
// either case.
void set_tls_files(CURL* h, const HttpTlsFiles& tls) {
  if (tls.ca_file) set(h, CURLOPT_CAINFO, tls.ca_file->c_str());
  if (tls.client_cert_file) set(h, CURLOPT_SSLCERT, tls.client_cert_file->c_str());
  if (tls.client_key_file) set(h, CURLOPT_SSLKEY, tls.client_key_file->c_str());
  set(h, CURLOPT_SSL_VERIFYPEER, 1L);
  set(h, CURLOPT_SSL_VERIFYHOST, 2L);
}

}  // namespace

bool http_header_is_valid(const HttpHeader& header) {
  return valid_name(header.name) && valid_value(header.value);
}

// libcurl's shared connection and TLS session caches, with a lock per kind of shared data as
// libcurl asks (it may hold two kinds at once).
struct HttpConnectionShare::Impl {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;
  // Declared after the mutexes and so destroyed before them: cleaning up the share still calls the
  // lock functions.
  curl::CurlSharePtr handle;
};

namespace {

// The access kind is ignored, so shared reads lock exclusively as well. The index is libcurl's
// data kind, which stays below CURL_LOCK_DATA_LAST.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpConnectionShare::Impl*>(user)->mutexes[data].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpConnectionShare::Impl*>(user)->mutexes[data].unlock();
}

}  // namespace

HttpConnectionShare::HttpConnectionShare() : impl_(std::make_unique<Impl>()) {
  curl::new_easy_handle();  // runs libcurl's process-wide set-up first
  impl_->handle.reset(curl_share_init());
  if (!impl_->handle) throw HttpError("libcurl could not make a connection share", false);
  CURLSH* share = impl_->handle.get();
  if (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_USERDATA, impl_.get()) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    throw HttpError("libcurl refused the connection share settings", false);
  }
}

// Defaulted here because destroying the unique_ptr needs the complete Impl.
HttpConnectionShare::~HttpConnectionShare() = default;

HttpResponseHead http_send(const HttpRequest& request, const HttpHandlers& handlers) {
  // Declared before the handle so that it is freed after it: libcurl keeps a pointer to the list
  // instead of a copy.
  curl::CurlSlistPtr headers = header_list(request.headers);
  curl::CurlPtr handle = curl::new_easy_handle();
  CURL* h = handle.get();
  Exchange exchange{handlers, h};
  exchange.follows_redirects = request.follow_redirects;
  char error_text[CURL_ERROR_SIZE] = {};

  set(h, CURLOPT_URL, request.url.c_str());
  set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_REDIR_PROTOCOLS_STR, is_loopback_http(request.url) ? "http,https" : "https");
  set(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  set(h, CURLOPT_MAXREDIRS, 10L);
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_ERRORBUFFER, error_text);
  set(h, CURLOPT_HTTPHEADER, headers.get());
  set(h, CURLOPT_HEADERFUNCTION, on_header);
  set(h, CURLOPT_HEADERDATA, &exchange);
  set(h, CURLOPT_WRITEFUNCTION, on_body);
  set(h, CURLOPT_WRITEDATA, &exchange);
  set(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  set(h, CURLOPT_XFERINFODATA, &exchange);
  set(h, CURLOPT_NOPROGRESS, 0L);
  set_tls_files(h, request.tls);
  // The share must outlive this call, as the handle uses its caches and locks until it is cleaned
  // up.
  if (request.share) set(h, CURLOPT_SHARE, request.share->impl().handle.get());
  if (request.timeouts.connect) {
    set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect->count()));
  }
  if (request.timeouts.total) {
    set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeouts.total->count()));
  }
  // Ends a transfer that stays below one byte a second for this many seconds. The floor of 1
  // matters because 0 would switch the check off.
  if (request.timeouts.stall) {
    set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(h, CURLOPT_LOW_SPEED_TIME, std::max<long>(1, static_cast<long>(request.timeouts.stall->count())));
  }
  // HEAD must not wait for a body, and a GET without one is libcurl's default. Everything else
  // names its method and passes an explicit size, so a body may hold NULs or be empty. The body is
  // not copied, so the request must stay unchanged until the transfer ends.
  if (request.method == "HEAD") {
    set(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !request.body.empty()) {
    set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(h, CURLOPT_POSTFIELDS, request.body.data());
  }

  const CURLcode code = curl_easy_perform(h);
  // Looked at before the code, which after a stopped callback would merely report an aborted
  // transfer or a write error and hide the real cause.
  if (exchange.failure) std::rethrow_exception(exchange.failure);
  if (exchange.cancelled) throw HttpCancelled();
  if (code != CURLE_OK) {
    // The buffer usually says more than the code's general text, but libcurl may leave it empty.
    const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    throw HttpError(detail, exchange.head_delivered, code == CURLE_OPERATION_TIMEDOUT);
  }
  // An answer without a body (204, HEAD, an empty 200) reaches this point undelivered.
  exchange.deliver_head();
  return exchange.head;
}

// Holds the whole body in memory without a size limit. Each chunk is copied because its view ends
// with the callback, and a failed or cancelled transfer throws, dropping what had arrived.
HttpResponse http_fetch(const HttpRequest& request, const std::function<bool()>& cancelled) {
  HttpResponse response;
  HttpHandlers handlers;
  handlers.on_chunk = [&](std::string_view chunk) { response.body.append(chunk); };
  handlers.cancelled = cancelled;
  response.head = http_send(request, handlers);
  return response;
}

}  // namespace quillmere
