/*
 * Serves scripted HTTP/1.1 answers on a loopback port, with or without TLS, and records each
 * request it reads. One thread accepts connections and starts a thread for each; that thread reads
 * a request, records it, picks the path's next answer and writes it, with the framing, delays and
 * early closes the script asks for. Scripts, records and open sockets are shared under one mutex.
 * Destruction sets `stopping`, shuts the open sockets down, wakes the waiting threads and joins
 * them.
 */
#include "peers/http_peer.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "providers/support/http/http_client.h"

namespace quillmere::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct HttpPeer::Impl {
  // Never run: sockets are used through blocking calls, each on its own thread.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::uint16_t port = 0;
  std::thread accept_thread;

  mutable std::mutex mutex;  // guards everything below
  // Ends scripted delays early, so destroying the peer does not have to sit them out.
  std::condition_variable stopped_cv;
  bool stopping = false;
  struct Script {
    std::vector<PeerResponse> responses;
    std::size_t served = 0;
  };
  std::map<std::string, Script> scripts;
  std::vector<RecordedRequest> recorded;
  std::vector<std::thread> connection_threads;
  std::map<int, std::shared_ptr<tcp::socket>> open_sockets;  // by native handle, to end them

  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*socket, ec);
      std::lock_guard lock(mutex);
      // Read under the mutex with which the destructor sets it. A new socket is therefore either
      // in the map before the shutdown sweep or dropped here, and cannot be missed by both.
      if (stopping) return;
      if (ec) continue;
      open_sockets[socket->native_handle()] = socket;
      connection_threads.emplace_back([this, socket] { serve(socket); });
    }
  }

  // The path's next scripted response; past the end, the last one again.
  std::optional<PeerResponse> next_response(const std::string& path) {
    // The caller must hold the mutex. With two responses scripted, the indexes run 0, 1, 1, 1 as
    // `served` keeps growing. A path without a script gives nothing, which becomes a 404.
    auto it = scripts.find(path);
    if (it == scripts.end() || it->second.responses.empty()) return std::nullopt;
    Script& script = it->second;
    const std::size_t index = std::min(script.served, script.responses.size() - 1);
    ++script.served;
    return script.responses[index];
  }

  // False when the peer stops during the wait.
  bool wait(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    return !stopped_cv.wait_for(lock, delay, [&] { return stopping; });
  }

  void serve(const std::shared_ptr<tcp::socket>& socket) {
    if (tls) {
      asio::ssl::stream<tcp::socket&> stream(*socket, *tls);
      boost::system::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      // A failed handshake skips serving but still goes through the cleanup below.
      if (!ec) serve_stream(stream);
    } else {
      serve_stream(*socket);
    }
    {
      std::lock_guard lock(mutex);  // out of the map before the handle can be reused
      open_sockets.erase(socket->native_handle());
    }
    close(*socket);
  }

  template <class Stream>
  void serve_stream(Stream& socket) {
    // Kept across requests, since a read may pull in bytes of the next request on the same
    // connection.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      boost::system::error_code ec;
      http::read(socket, buffer, request, ec);
      if (ec) break;
      std::optional<PeerResponse> response;
      {
        // Recording and choosing the answer happen under one lock, so the records keep the order
        // in which answers were handed out. The record is stored before the answer is written: a
        // client that has its answer will find its request in `requests()`.
        std::lock_guard lock(mutex);
        RecordedRequest record;
        record.method = std::string(request.method_string());
        const std::string target(request.target());
        const auto mark = target.find('?');
        // "/a?x=1" splits into path "/a" and query "x=1". Without a question mark the whole target
        // is the path.
        record.path = target.substr(0, mark);
        if (mark != std::string::npos) record.query = target.substr(mark + 1);
        for (const auto& field : request.base()) {
          record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        record.body = request.body();
        response = next_response(record.path);
        recorded.push_back(std::move(record));
      }
      if (!response) {
        response.emplace();
        response->status = 404;
      }
      if (!answer(socket, *response)) break;
    }
  }

  static void close(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  // False when the connection is done with (closed by the script, the client or the peer).
  template <class Stream>
  bool answer(Stream& socket, const PeerResponse& response) {
    using Framing = PeerResponse::Framing;
    std::string head = fmt::format("HTTP/1.1 {}\r\n", http_status_text(response.status));
    for (const auto& [name, value] : response.headers) head += fmt::format("{}: {}\r\n", name, value);
    std::uint64_t total = 0;
    for (const auto& chunk : response.chunks) total += chunk.size();
    switch (response.framing) {
      case Framing::Exact:
        // A declared length replaces the real sum, so a script can announce more or fewer bytes
        // than it sends.
        head += fmt::format("Content-Length: {}\r\n", response.declared_length.value_or(total));
        break;
      case Framing::Chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
      case Framing::UntilClose:
        head += "Connection: close\r\n";
        break;
    }
    head += "\r\n";
    if (response.head_delay.count() > 0 && !wait(response.head_delay)) return false;
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(head), ec);
    for (std::size_t i = 0; i < response.chunks.size() && !ec; ++i) {
      // Checked before chunk i is written: a value of 1 sends the first chunk and closes before
      // the second, and 0 sends the head alone.
      if (response.close_after_chunks && i == *response.close_after_chunks) return false;
      if (i > 0 && response.chunk_delay.count() > 0 && !wait(response.chunk_delay)) return false;
      const std::string& chunk = response.chunks[i];
      if (response.framing == Framing::Chunked) {
        if (chunk.empty()) continue;  // an empty HTTP chunk would end the body
        // The size line is in hexadecimal: 26 bytes are announced as 1a.
        asio::write(socket, asio::buffer(fmt::format("{:x}\r\n", chunk.size())), ec);
        if (!ec) asio::write(socket, asio::buffer(chunk), ec);
        if (!ec) asio::write(socket, asio::buffer("\r\n", 2), ec);
      } else {
        asio::write(socket, asio::buffer(chunk), ec);
      }
    }
    if (ec) return false;
    // A limit at or past the last chunk sends them all, then closes without the final zero-length
    // chunk, so a chunked body looks cut off to the client.
    if (response.close_after_chunks && *response.close_after_chunks >= response.chunks.size()) return false;
    if (response.framing == Framing::Chunked) asio::write(socket, asio::buffer("0\r\n\r\n", 5), ec);
    // An `UntilClose` body has no other end mark, so its connection cannot be kept for another
    // request.
    return !ec && response.framing != Framing::UntilClose;
  }
};

HttpPeer::HttpPeer(std::optional<PeerTlsFiles> tls) : impl_(std::make_unique<Impl>()) {
  if (tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(tls->cert_file);
    impl_->tls->use_private_key_file(tls->key_file, asio::ssl::context::pem);
  }
  // Port 0 lets the system choose a free port, which is read back after binding.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Started last, when TLS, the port and the listening socket are ready for the thread to use.
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

HttpPeer::~HttpPeer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // Reading threads wake from a shutdown made on another thread; closing is left to them.
    for (auto& [handle, socket] : impl_->open_sockets) ::shutdown(handle, SHUT_RDWR);
  }
  impl_->stopped_cv.notify_all();
  // One connection of our own wakes the blocked accept, which then sees `stopping`.
  boost::system::error_code ignored;
  tcp::socket waker(impl_->io);
  waker.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ignored);
  // Joined before the connection threads are collected, so no new one can be added afterwards.
  impl_->accept_thread.join();
  waker.close(ignored);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    // The threads are moved out and joined without the lock, because each needs the mutex to take
    // its socket out of the map before it ends.
    threads.swap(impl_->connection_threads);
  }
  for (auto& thread : threads) thread.join();
}

std::string HttpPeer::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", impl_->tls ? "https" : "http", impl_->port);
}

void HttpPeer::script(const std::string& path, PeerResponse response) {
  // The lock lets a test add answers while connections are being served.
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[path].responses.push_back(std::move(response));
}

std::vector<RecordedRequest> HttpPeer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy, so the caller can read it while further requests arrive.
  return impl_->recorded;
}

PeerResponse peer_ok(std::string body) {
  PeerResponse response;
  response.chunks.push_back(std::move(body));
  return response;
}

}  // namespace quillmere::testing
