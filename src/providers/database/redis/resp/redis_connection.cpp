#include "providers/database/redis/resp/redis_connection.h"

#include <openssl/ssl.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/write.hpp>

#include "providers/database/redis/resp/redis_client_error.h"
#include "providers/database/redis/resp/resp_asio_internal.h"
#include "providers/database/runtime/ssh/ssh_connect_abort.h"
#include "support/error/query_errors.h"

namespace quillmere {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = RedisConnection::Clock;

std::string io_text(const error_code& ec) {
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
    return "the server closed the connection (unexpected end of stream)";
  }
  return ec.message();
}

[[noreturn]] void value_cap_failure(const RespValueCapError& error) {
  throw RedisClientError(RedisFailure::ValueCap, reply_value_cap_error("Redis", error.cap()).message());
}

// How long the io_context runs at a time while a user's connect may be ended meanwhile.
constexpr std::chrono::milliseconds kAbortSlice{100};

// The connect this thread makes was ended by a disconnect or delete (ConnectAbortScope).
bool connect_ended() {
  const SshConnectAbort* abort = ConnectAbortScope::current();
  return abort != nullptr && abort->aborted();
}

// Runs the io_context until its work is done or `deadline` passes. On a user's connect it runs in
// short slices, and stops once the connect was ended.
void run_io(asio::io_context& io, std::optional<Clock::time_point> deadline) {
  const SshConnectAbort* abort = ConnectAbortScope::current();
  if (abort == nullptr) {
    if (deadline) {
      io.run_until(*deadline);
    } else {
      io.run();
    }
    return;
  }
  while (!io.stopped() && !abort->aborted()) {
    const Clock::time_point slice = Clock::now() + kAbortSlice;
    if (deadline && *deadline <= slice) {
      io.run_until(*deadline);
      return;
    }
    io.run_until(slice);
  }
}

}  // namespace

// Runs the asynchronous operation that `start` begins until it completes or `deadline` passes; on
// the deadline the socket's operations are cancelled and drained, so the io_context is idle again
// and the connection may be used for the next call. Answers false when the deadline passed.
template <typename Start>
static bool run_until(RedisConnection::Impl& impl, std::optional<Clock::time_point> deadline,
                      error_code& result, std::size_t& bytes, Start start) {
  bool done = false;
  start([&](const error_code& ec, std::size_t n) {
    result = ec;
    bytes = n;
    done = true;
  });
  impl.io.restart();
  run_io(impl.io, deadline);
  if (done) return true;
  error_code ignored;
  impl.socket.cancel(ignored);
  impl.io.restart();
  impl.io.run();
  if (connect_ended()) impl.fail_io("the connect was ended");
  return false;
}

void RedisInterrupt::fire() {
  std::lock_guard lock(mutex_);
  if (descriptor_ < 0) return;
  fired_ = true;
  ::shutdown(descriptor_, SHUT_RDWR);
}

bool RedisInterrupt::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

void RedisConnection::Impl::fail_io(const std::string& text) {
  const bool cancelled = interrupt->fired();
  close();
  if (cancelled) throw RedisClientError(RedisFailure::Cancelled, "the command was cancelled");
  throw RedisClientError(RedisFailure::Io, text);
}

void RedisConnection::Impl::close() {
  open = false;
  // Under the interrupt's lock, so that it never shuts down a descriptor reused after the close.
  std::lock_guard lock(interrupt->mutex_);
  interrupt->descriptor_ = -1;
  error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

void RedisConnection::Impl::connect(const std::string& host, std::uint16_t port, RedisTlsContext* tls_context,
                                    bool verify, std::optional<Clock::time_point> deadline) {
  asio::ip::tcp::resolver resolver(io);
  asio::ip::tcp::resolver::results_type endpoints;
  error_code ec;
  std::size_t unused = 0;
  bool resolved = false;
  resolver.async_resolve(host, std::to_string(port),
                         [&](const error_code& e, asio::ip::tcp::resolver::results_type r) {
                           ec = e;
                           endpoints = std::move(r);
                           resolved = true;
                         });
  io.restart();
  run_io(io, deadline);
  if (!resolved) {
    resolver.cancel();
    io.restart();
    io.run();
    fail_io(connect_ended() ? "the connect was ended" : "timed out resolving " + host);
  }
  if (ec) fail_io("could not resolve " + host + ": " + ec.message());

  const bool in_time = run_until(*this, deadline, ec, unused, [&](auto handler) {
    asio::async_connect(socket, endpoints,
                        [handler](const error_code& e, const asio::ip::tcp::endpoint&) { handler(e, 0); });
  });
  if (!in_time) fail_io("timed out connecting to " + host);
  if (ec) fail_io(ec.message());
  socket.set_option(asio::ip::tcp::no_delay(true), ec);

  if (tls_context) {
    tls = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(socket, tls_context->context);
    error_code address_ec;
    asio::ip::make_address(host, address_ec);
    // SNI carries names only; an address is checked against the certificate's IP entries.
    if (address_ec && !SSL_set_tlsext_host_name(tls->native_handle(), host.c_str())) {
      fail_io("could not set the TLS server name");
    }
    if (verify) tls->set_verify_callback(asio::ssl::host_name_verification(host));
    const bool shook = run_until(*this, deadline, ec, unused, [&](auto handler) {
      tls->async_handshake(asio::ssl::stream_base::client, [handler](const error_code& e) { handler(e, 0); });
    });
    if (!shook) fail_io("timed out in the TLS handshake");
    if (ec) fail_io("TLS handshake failed: " + ec.message());
  }
  open = true;
  std::lock_guard lock(interrupt->mutex_);
  interrupt->descriptor_ = socket.native_handle();
}

void RedisConnection::Impl::write_all(const std::string& bytes, std::optional<Clock::time_point> deadline) {
  if (!open) throw RedisClientError(RedisFailure::Io, "the connection is closed");
  error_code ec;
  std::size_t written = 0;
  const bool in_time = run_until(*this, deadline, ec, written, [&](auto handler) {
    if (tls) {
      asio::async_write(*tls, asio::buffer(bytes), handler);
    } else {
      asio::async_write(socket, asio::buffer(bytes), handler);
    }
  });
  // A write cut short leaves part of a command on the wire: the stream cannot be trusted.
  if (!in_time) fail_io("timed out sending to the server");
  if (ec) fail_io(io_text(ec));
}

bool RedisConnection::Impl::read_some(std::optional<Clock::time_point> deadline) {
  if (!open) throw RedisClientError(RedisFailure::Io, "the connection is closed");
  std::array<char, 65536> chunk;
  error_code ec;
  std::size_t received = 0;
  const bool in_time = run_until(*this, deadline, ec, received, [&](auto handler) {
    if (tls) {
      tls->async_read_some(asio::buffer(chunk), handler);
    } else {
      socket.async_read_some(asio::buffer(chunk), handler);
    }
  });
  if (received > 0) parser.feed(std::string_view(chunk.data(), received));
  if (!in_time) return received > 0;
  if (ec && ec != asio::error::operation_aborted) fail_io(io_text(ec));
  return true;
}

RedisConnection::RedisConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RedisConnection::~RedisConnection() { impl_->close(); }

bool RedisConnection::is_open() const { return impl_->open && !impl_->interrupt->fired(); }

const std::shared_ptr<RedisInterrupt>& RedisConnection::interrupt() const { return impl_->interrupt; }

void RedisConnection::send(const RespCommand& command, std::optional<Clock::time_point> deadline) {
  std::string bytes;
  resp_encode_command(bytes, command);
  impl_->write_all(bytes, deadline ? deadline : Clock::now() + impl_->reply_deadline);
}

std::optional<RespValue> RedisConnection::read(std::optional<std::chrono::milliseconds> timeout) {
  const std::optional<Clock::time_point> deadline =
      timeout ? std::optional<Clock::time_point>(Clock::now() + *timeout) : std::nullopt;
  for (;;) {
    try {
      if (auto reply = impl_->parser.next()) return reply;
    } catch (const RespProtocolError& error) {
      impl_->fail_io(error.what());
    } catch (const RespValueCapError& error) {
      value_cap_failure(error);
    }
    if (!impl_->read_some(deadline)) return std::nullopt;
    if (deadline && Clock::now() >= *deadline) {
      try {
        return impl_->parser.next();
      } catch (const RespProtocolError& error) {
        impl_->fail_io(error.what());
      } catch (const RespValueCapError& error) {
        value_cap_failure(error);
      }
    }
  }
}

RespValue RedisConnection::read_until(std::optional<Clock::time_point> deadline) {
  for (;;) {
    try {
      if (auto reply = impl_->parser.next()) return std::move(*reply);
    } catch (const RespProtocolError& error) {
      impl_->fail_io(error.what());
    } catch (const RespValueCapError& error) {
      value_cap_failure(error);
    }
    if (!impl_->read_some(deadline)) {
      // A reply cut off by the deadline would leave its rest in the stream for the next call.
      impl_->fail_io("timed out waiting for the server's reply");
    }
  }
}

RespValue RedisConnection::reply(std::optional<Clock::time_point> first_byte, bool stall_bounded,
                                 bool wait_from_first_read) {
  const auto stall = impl_->reply_deadline;
  // How long the reply may take to begin, named when it does not. Taken when the reply is first
  // waited for: a reply read already (most of a pipeline's) never reads the clock.
  std::int64_t wait_ms = 0;
  bool waited = false;
  for (;;) {
    std::optional<RespValue> frame;
    try {
      frame = impl_->parser.next();
    } catch (const RespProtocolError& error) {
      spdlog::warn("Redis connection dropped: {}", error.what());
      impl_->fail_io(error.what());
    } catch (const RespValueCapError& error) {
      value_cap_failure(error);
    }
    if (frame) {
      if (frame->type != RespType::Push) return std::move(*frame);
      spdlog::debug("Redis push frame set aside: {} elements", frame->elements.size());
      continue;
    }
    if (!waited) {
      waited = true;
      const Clock::time_point now = Clock::now();
      if (wait_from_first_read) first_byte = now + stall;
      wait_ms = first_byte ? std::chrono::ceil<std::chrono::milliseconds>(*first_byte - now).count() : 0;
    }
    const bool begun = !impl_->parser.idle();
    const std::optional<Clock::time_point> deadline =
        begun && stall_bounded ? std::optional<Clock::time_point>(Clock::now() + stall) : first_byte;
    if (!impl_->read_some(deadline)) {
      // A reply cut off would leave its rest in the stream for the next call.
      const std::string text =
          begun && stall_bounded
              ? "the server's reply stalled for more than " + std::to_string(stall.count()) + " ms"
              : "timed out after " + std::to_string(wait_ms) + " ms waiting for the server's reply";
      spdlog::warn("Redis connection dropped: {}", text);
      impl_->fail_io(text);
    }
  }
}

RespValue RedisConnection::command(const RespCommand& command, std::optional<Clock::time_point> deadline) {
  // An end time for the whole reply: a server that drips its answer cannot stretch it.
  const Clock::time_point until = deadline ? *deadline : Clock::now() + impl_->reply_deadline;
  send(command, until);
  RespValue value = reply(until, false);
  if (value.is_error()) throw RedisClientError(RedisFailure::Server, value.text);
  return value;
}

RespValue RedisConnection::user_command(const RespCommand& command,
                                        std::optional<Clock::time_point> first_byte) {
  send(command);
  return reply(first_byte, true);
}

std::vector<RespValue> RedisConnection::pipeline(const std::vector<RespCommand>& commands,
                                                 std::optional<Clock::time_point> deadline) {
  std::string bytes;
  for (const RespCommand& command : commands) resp_encode_command(bytes, command);
  return pipeline_encoded(bytes, commands.size(), deadline);
}

std::vector<RespValue> RedisConnection::pipeline_encoded(const std::string& encoded, std::size_t count,
                                                         std::optional<Clock::time_point> deadline) {
  const Clock::time_point until = deadline ? *deadline : Clock::now() + impl_->reply_deadline;
  impl_->write_all(encoded, until);
  std::vector<RespValue> replies;
  replies.reserve(count);
  // Without a deadline each reply gets the reply deadline afresh, as an end time for that reply:
  // a long pipeline that keeps answering is not cut off, and a dripping server gains nothing.
  // A reply over the value cap is answered once every reply is read, so none is left in the stream.
  std::optional<RedisClientError> over_cap;
  for (std::size_t i = 0; i < count; ++i) {
    try {
      const bool own_wait = !deadline && i != 0;
      replies.push_back(reply(until, false, own_wait));
    } catch (const RedisClientError& error) {
      if (error.failure() != RedisFailure::ValueCap) throw;
      over_cap = error;
      replies.emplace_back();
    }
  }
  if (over_cap) throw *over_cap;
  return replies;
}

}  // namespace quillmere
