/*
 * Exercises the HTTP client's pure checks on status text and URLs, then runs whole transfers
 * against a scripted local peer. A transfer test scripts answers by path, sends through http_fetch
 * or http_send, and compares both what the caller got and what the peer recorded. http_fetch
 * collects the body into its result, while http_send hands it over through handlers as it arrives.
 * Timing tests make the peer pause far longer than the bound under test, so a late end can't pass
 * for a timely one.
 */
#include "providers/support/http/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "peers/http_peer.h"

namespace quillmere {
namespace {

using testing::HttpPeer;
using testing::PeerResponse;

TEST(HttpStatusText, NumberAndReasonPhrase) {
  // 299 is a number without a registered phrase; it shows that an unknown code still gives its
  // number and a fixed text instead of an empty string or an error.
  const std::pair<int, const char*> cases[] = {{200, "200 OK"},
                                               {404, "404 Not Found"},
                                               {500, "500 Internal Server Error"},
                                               {299, "299 <unknown status code>"}};
  for (const auto& [status, text] : cases) EXPECT_EQ(http_status_text(status), text);
}

TEST(HttpSecureUrl, HttpsEverywhereAndPlainHttpOnlyToLoopback) {
  for (const char* ok :
       {"https://downloads.example/x", "http://127.0.0.1:8080/a", "http://localhost/a", "http://[::1]:1/"}) {
    EXPECT_NO_THROW(require_secure_url(ok)) << ok;
  }
  for (const char* bad : {"http://downloads.example/x", "ftp://127.0.0.1/x", "file:///etc/passwd",
                          "not a url", "http://127.0.0.2/x"}) {
    EXPECT_THROW(require_secure_url(bad), HttpError) << bad;
  }
}

TEST(HttpSecureUrl, RedirectsKeepTheSchemeHostAndPort) {
  // The second pair differs in text but not in origin: host names compare without regard to case,
  // and 443 is the default port for https, so A.example:443 equals a.example. Relative targets
  // take their origin from the first URL.
  const std::pair<const char*, const char*> allowed[] = {
      {"https://a.example/x", "/elsewhere"},
      {"https://a.example/x", "https://A.example:443/y"},
      {"http://127.0.0.1:8080/a", "/b"},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/c?d=e"},
  };
  for (const auto& [from, to] : allowed) EXPECT_NO_THROW(require_redirect_allowed(from, to)) << to;
  const std::pair<const char*, const char*> refused[] = {
      {"https://a.example/x", "https://b.example/y"},
      {"https://a.example/x", "https://a.example:8443/y"},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:9090/b"},
      {"http://127.0.0.1:8080/a", "//127.0.0.1:9090/b"},
      {"https://a.example/x", "http://a.example/y"},
      {"http://127.0.0.1:8080/a", "http://downloads.example/b"},
      {"http://127.0.0.1:8080/a", "http://localhost:8080/b"},
      {"http://127.0.0.1:8080/a", "https://downloads.example/b"},
      {"http://127.0.0.1:8080/a", "ftp://127.0.0.1/b"},
  };
  for (const auto& [from, to] : refused) EXPECT_THROW(require_redirect_allowed(from, to), HttpError) << to;
}

// Through the client: a same-host hop is followed, a hop to another host is never requested.
TEST(HttpClient, ARedirectToAnotherHostIsRefusedBeforeItIsFollowed) {
  HttpPeer peer;
  const std::string port = peer.base_url().substr(peer.base_url().rfind(':'));
  PeerResponse same;
  same.status = 302;
  same.headers = {{"Location", "/final"}};
  peer.script("/same", same);
  PeerResponse other = same;
  // Same port and a permitted loopback name, so the host name is the sole difference and the
  // origin comparison has to catch it.
  other.headers = {{"Location", "http://localhost" + port + "/final"}};
  peer.script("/other", other);
  peer.script("/final", testing::peer_ok("done"));

  HttpRequest request;
  request.url = peer.base_url() + "/same";
  EXPECT_EQ(http_fetch(request).body, "done");
  request.url = peer.base_url() + "/other";
  try {
    http_fetch(request);
    ADD_FAILURE() << "expected HttpError";
  } catch (const HttpError& error) {
    EXPECT_EQ(std::string(error.what()), "Refusing to follow a redirect from http://127.0.0.1" + port +
                                             " to http://localhost" + port + ": another origin");
  }
  // The allowed hop accounts for one request to /final. A count of two would mean that the refused
  // hop had been requested before the error was raised.
  std::size_t finals = 0;
  for (const auto& recorded : peer.requests()) finals += recorded.path == "/final" ? 1 : 0;
  EXPECT_EQ(finals, 1u);
}

TEST(HttpClient, SendsTheRequestAsGivenAndStreamsTheAnswer) {
  HttpPeer peer;
  PeerResponse answer;
  answer.status = 201;
  answer.headers = {{"X-One", "1"}, {"X-Two", "two"}};
  answer.chunks = {"ab", "cd", "ef"};
  // Chunked framing announces no length, which is why content_length is expected to be empty
  // below.
  answer.framing = PeerResponse::Framing::Chunked;
  peer.script("/api/items", answer);

  HttpRequest request;
  request.method = "POST";
  request.url = peer.base_url() + "/api/items?x=1&y=%20";
  request.headers = {{"Content-Type", "application/json"}, {"X-Empty", ""}, {"Authorization", "Bearer t"}};
  request.body = std::string(4000, 'b');  // above libcurl's wait-for-100-continue size
  std::vector<std::string> chunks;
  std::optional<HttpResponseHead> seen;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpResponseHead& head) { seen = head; };
  handlers.on_chunk = [&](std::string_view chunk) { chunks.emplace_back(chunk); };
  // The handlers capture locals by reference and run during this call, so those locals must be
  // declared before it and outlive it. The head comes back as the result as well as through
  // on_head.
  const HttpResponseHead head = http_send(request, handlers);

  ASSERT_TRUE(seen);
  EXPECT_EQ(head.status, 201);
  EXPECT_EQ(head.content_length, std::nullopt);
  // A lower bound, because the peer may add headers of its own after the two scripted ones.
  ASSERT_GE(head.headers.size(), 2U);
  EXPECT_EQ(head.headers[0], (HttpHeader{"X-One", "1"}));
  EXPECT_EQ(head.headers[1], (HttpHeader{"X-Two", "two"}));
  // Pieces are joined before comparing, since the network and libcurl may merge or split what the
  // peer wrote; just the order and the total content are fixed.
  std::string body;
  for (const auto& c : chunks) body += c;
  EXPECT_EQ(body, "abcdef");

  const auto recorded = peer.requests();
  ASSERT_EQ(recorded.size(), 1U);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].path, "/api/items");
  // The query must arrive as written: %20 is neither decoded nor escaped a second time.
  EXPECT_EQ(recorded[0].query, "x=1&y=%20");
  EXPECT_EQ(recorded[0].body, request.body);
  // libcurl adds headers such as Host and Accept, so the list is narrowed to the names set above.
  // X-Empty matters here because libcurl takes "Name:" with nothing after it as an order to drop
  // that header; an empty value needs a different form to be sent.
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& [name, value] : recorded[0].headers) {
    if (name == "Content-Type" || name == "X-Empty" || name == "Authorization")
      ours.emplace_back(name, value);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Type", "application/json"}, {"X-Empty", ""}, {"Authorization", "Bearer t"}};
  EXPECT_EQ(ours, expected);
}

TEST(HttpClient, ExactLengthIsReported) {
  HttpPeer peer;
  peer.script("/f", testing::peer_ok("hello"));
  // The braces fill the request in order: method, URL, headers, body, timeouts.
  const HttpResponse response = http_fetch({"GET", peer.base_url() + "/f", {}, {}, {}});
  EXPECT_EQ(response.head.status, 200);
  EXPECT_EQ(response.head.content_length, 5U);
  EXPECT_EQ(response.body, "hello");
}

TEST(HttpClient, HeadersThatWouldSplitTheRequestAreRefusedBeforeSending) {
  HttpPeer peer;
  peer.script("/f", testing::peer_ok("x"));
  // The explicit length 3 keeps the NUL and the x after it; built from the bare literal, the
  // string would end at "v" and be a valid value. The last three entries have bad names instead: a
  // space, nothing at all, and a colon.
  const std::vector<HttpHeader> bad = {{"X-A", "v\r\nX-Injected: 1"},
                                       {"X-A", "v\nx"},
                                       {"X-A", std::string("v\0x", 3)},
                                       {"Bad Name", "v"},
                                       {"", "v"},
                                       {"X:Y", "v"}};
  for (const auto& header : bad) {
    HttpRequest request{"GET", peer.base_url() + "/f", {header}, {}, {}};
    EXPECT_THROW(http_fetch(request), HttpError) << header.name;
  }
  // The exception alone would not show that nothing was sent; the empty record does.
  EXPECT_TRUE(peer.requests().empty());
}

TEST(HttpClient, AnAbruptCloseMidBodyIsATransportErrorAfterTheHead) {
  HttpPeer peer;
  PeerResponse answer;
  answer.chunks = {"part one", "part two"};
  // The head promises 1000 bytes, but the peer closes after the first chunk, the 8 bytes of "part
  // one".
  answer.declared_length = 1000;
  answer.close_after_chunks = 1;
  peer.script("/f", answer);
  try {
    http_fetch({"GET", peer.base_url() + "/f", {}, {}, {}});
    ADD_FAILURE() << "no error";
  } catch (const HttpError& e) {
    // This flag tells a caller whether the failure came after the response head or before it; the
    // next test covers the other side.
    EXPECT_TRUE(e.response_started());
  }
}

TEST(HttpClient, NoServerIsATransportErrorBeforeTheHead) {
  std::string url;
  {
    // The peer lives just for this block, so the URL names a port that was real a moment ago and
    // has no listener once the block ends.
    HttpPeer peer;
    url = peer.base_url() + "/f";
  }
  try {
    http_fetch({"GET", url, {}, {}, {std::chrono::seconds(5), std::chrono::seconds(5)}});
    ADD_FAILURE() << "no error";
  } catch (const HttpError& e) {
    EXPECT_FALSE(e.response_started());
  }
}

TEST(HttpClient, TheTotalTimeoutEndsAStalledBody) {
  HttpPeer peer;
  PeerResponse answer;
  answer.chunks = {"a", "b"};
  // The pause of 5 s is far beyond the 300 ms allowed, so the transfer can't complete in time.
  answer.chunk_delay = std::chrono::seconds(5);
  peer.script("/slow", answer);
  HttpRequest request{
      "GET", peer.base_url() + "/slow", {}, {}, {std::nullopt, std::chrono::milliseconds(300)}};
  EXPECT_THROW(http_fetch(request), HttpError);
}

// A body that stops arriving ends at the stall bound while the total is still far off.
TEST(HttpClient, TheStallTimeoutEndsABodyThatStopsArriving) {
  HttpPeer peer;
  PeerResponse answer;
  answer.chunks = {"a", "b"};
  answer.chunk_delay = std::chrono::seconds(30);
  peer.script("/stalled", answer);
  HttpRequest request;
  request.url = peer.base_url() + "/stalled";
  request.timeouts.total = std::chrono::seconds(120);
  request.timeouts.stall = std::chrono::seconds(1);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(http_fetch(request), HttpError);
  // The 15 s limit lies between the 1 s stall bound and the peer's 30 s pause, so passing means
  // that the stall bound ended the transfer, not the next chunk or the 120 s total.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

TEST(HttpClient, CancelAbortsAWaitingTransfer) {
  HttpPeer peer;
  PeerResponse answer;
  answer.chunks = {"first", "second"};
  answer.chunk_delay = std::chrono::seconds(20);
  peer.script("/slow", answer);
  std::atomic<bool> stop = false;
  HttpHandlers handlers;
  // The first chunk sets the flag, and then nothing arrives for 20 s. Ending within 10 s therefore
  // requires that cancelled is polled while the transfer is idle, not just when data comes in.
  handlers.on_chunk = [&](std::string_view) { stop = true; };
  handlers.cancelled = [&] { return stop.load(); };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(http_send({"GET", peer.base_url() + "/slow", {}, {}, {}}, handlers), HttpCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(HttpClient, AHandlersExceptionEndsTheTransferAndComesBackUnchanged) {
  HttpPeer peer;
  peer.script("/f", testing::peer_ok("body"));
  HttpHandlers handlers;
  // std::logic_error is not one of the client's own error types, so catching it with the same text
  // shows that it was neither wrapped nor replaced.
  handlers.on_head = [](const HttpResponseHead&) { throw std::logic_error("stop here"); };
  try {
    http_send({"GET", peer.base_url() + "/f", {}, {}, {}}, handlers);
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "stop here");
  }
}

}  // namespace
}  // namespace quillmere
