/*
 * Carries TDS packets over a socket, plain or through TLS, and tracks whether the connection can
 * still be used. Outgoing bytes are queued in out_ and leave with flush_pending; incoming ones
 * pass through receive, read_some and read_exact into whole packets, whose payloads the callers
 * feed to the token parser. Tokens handed to observe update the packet size, transaction and
 * database that later requests rely on. The write flags are raised before a message is queued and
 * lowered after its flush, so an interruption between the two stays visible to the next user of
 * the connection.
 */
#include "morvath/net/connection.h"

#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <tuple>

#include "morvath/net/io_error.h"
#include "morvath/net/tls_engine.h"
#include "morvath/wire/encoder.h"

namespace morvath {

namespace asio = boost::asio;
using asio::awaitable;

TdsConnection::TdsConnection(asio::ip::tcp::socket socket, TdsClientConfig config)
    : socket_(std::move(socket)), config_(std::move(config)) {}

TdsConnection::~TdsConnection() = default;

void TdsConnection::start_tls(std::unique_ptr<TlsEngine> tls) { tls_ = std::move(tls); }
void TdsConnection::stop_tls() { tls_.reset(); }

void TdsConnection::abandon(bool attention) {
  if (abandoned_) return;
  // Set before the socket is closed, so that a read waiting in receive reports the client's own
  // closing instead of a bare socket error.
  abandoned_ = true;
  out_of_sync_->store(true);
  boost::system::error_code ec;
  // An attention is sent only at a packet boundary: with a write under way or bytes left in out_,
  // it would land in the middle of another packet. One already pending is not repeated.
  if (attention && !write_in_progress_ && !attention_pending_ && out_.empty()) {
    queue(tds_attention_packet(next_packet_id_));
    // This write blocks the calling thread, and its error is ignored because the socket is closed
    // next in either case.
    asio::write(socket_, asio::buffer(out_), ec);
    out_.clear();
  }
  socket_.close(ec);
}

void TdsConnection::queue(std::span<const uint8_t> bytes) {
  // Encryption happens here and not at the flush, so out_ holds bytes as they go on the wire, and
  // starting or stopping TLS affects only what is queued later.
  if (tls_) {
    tls_->encrypt(bytes, out_);
  } else {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
}

awaitable<void> TdsConnection::flush_pending() {
  if (out_.empty()) co_return;
  // The error comes back as a value beside the byte count; an exception would lose the count
  // needed to trim out_.
  auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(out_), asio::as_tuple(asio::use_awaitable));
  // A write cut short keeps only what did not go out, so that finishing it later (before an
  // attention) sends no byte twice.
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
  if (ec) throw io_error_from(ec);
}

awaitable<size_t> TdsConnection::receive(std::span<uint8_t> dst, bool bounded) {
  std::tuple<boost::system::error_code, size_t> got;
  if (!bounded || !config_.read_timeout) {
    got = co_await socket_.async_read_some(asio::buffer(dst.data(), dst.size()),
                                           asio::as_tuple(asio::use_awaitable));
  } else {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(socket_.get_executor(), *config_.read_timeout);
    // The first operation to finish cancels the other. Both give their errors as values, so a
    // failed read also ends the race at once instead of leaving it to wait for the timer.
    auto first = co_await (
        socket_.async_read_some(asio::buffer(dst.data(), dst.size()), asio::as_tuple(asio::use_awaitable)) ||
        timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (first.index() == 1) {
      // The rest of the response may still come: nothing more can be read on this stream.
      out_of_sync_->store(true);
      throw TdsClientError::io(
          TdsIoKind::TimedOut,
          fmt::format("the server sent nothing for {} {}", tds_duration_text(*config_.read_timeout),
                      message_begun_ ? "in the middle of a response" : "in answer to a request"));
    }
    got = std::get<0>(first);
  }
  auto [ec, n] = got;
  // Checked before the error code, since closing the socket ends the read with an error of its
  // own.
  if (abandoned_)
    throw TdsClientError::io(TdsIoKind::ConnectionReset, "the connection was closed by the client");
  // An orderly end of the stream is a count of 0, not an error; read_exact decides whether it came
  // at an acceptable place.
  if (ec == asio::error::eof) co_return 0;
  if (ec) throw io_error_from(ec);
  co_return n;
}

awaitable<size_t> TdsConnection::read_some(std::span<uint8_t> dst, bool bounded) {
  if (!tls_) co_return co_await receive(dst, bounded);
  // Plaintext already decrypted is handed out before the socket is touched. A count of 0 from
  // decrypt means more ciphertext is needed, which may take several reads when a record arrives in
  // pieces; no value means the TLS stream has ended.
  for (;;) {
    std::optional<size_t> got = tls_->decrypt(dst);
    if (!got) co_return 0;
    if (*got > 0) co_return *got;
    in_.resize(16384);
    const size_t n = co_await receive(in_, bounded);
    if (n == 0) co_return 0;
    tls_->feed(std::span<const uint8_t>(in_.data(), n));
  }
}

void TdsConnection::observe(const TdsToken& token) {
  if (const auto* env = std::get_if<TdsEnvChangeToken>(&token)) {
    switch (static_cast<TdsEnvChangeType>(env->type)) {
      case TdsEnvChangeType::PacketSize: {
        unsigned size = 0;
        for (char c : env->new_text) {
          // Testing the size before each multiplication keeps it from overflowing on a long run of
          // digits. "4096" builds up as 4, 40, 409, 4096; the final range check follows the loop.
          if (c < '0' || c > '9' || size > kTdsMaxPacketSize) {
            throw TdsClientError::protocol(
                fmt::format("the server set an invalid packet size \"{}\"", env->new_text));
          }
          size = size * 10 + static_cast<unsigned>(c - '0');
        }
        if (size < kTdsMinPacketSize || size > kTdsMaxPacketSize) {
          throw TdsClientError::protocol(
              fmt::format("the server set a packet size of {} bytes", env->new_text));
        }
        packet_size_ = size;
        break;
      }
      case TdsEnvChangeType::BeginTransaction: {
        if (env->new_bytes.size() != 8)
          throw TdsClientError::protocol("a transaction descriptor is not 8 bytes long");
        uint64_t d = 0;
        // The descriptor is little-endian, so the bytes are taken from the last to the first: 01
        // followed by seven zeros gives 1.
        for (size_t i = 8; i-- > 0;) d = (d << 8) | env->new_bytes[i];
        transaction_descriptor_ = d;
        break;
      }
      case TdsEnvChangeType::CommitTransaction:
      case TdsEnvChangeType::RollbackTransaction:
      case TdsEnvChangeType::TransactionEnded:
        // Zero stands for no open transaction, as on a new connection.
        transaction_descriptor_ = 0;
        break;
      case TdsEnvChangeType::Database:
        database_ = env->new_text;
        break;
      default:
        break;
    }
  } else if (const auto* msg = std::get_if<TdsServerMessage>(&token)) {
    // SQL Server uses severities from 20 up for errors that end the connection. The first is kept,
    // as later ones tend to be consequences.
    if (msg->is_error && msg->severity >= 20 && !fatal_)
      fatal_ = TdsFatalServerError{msg->number, msg->severity, msg->message};
  } else if (const auto* done = std::get_if<TdsDoneToken>(&token)) {
    // An acknowledgement met while tokens are read normally settles the attention as well as the
    // drain does.
    if (done->status & kDoneAttn) attention_pending_ = false;
  }
}

awaitable<void> tds_flush(TdsConnection& conn) { co_await conn.flush_pending(); }

awaitable<void> tds_send_message(TdsConnection& conn, TdsPacketType type, std::span<const uint8_t> payload) {
  conn.mark_write(true, false);
  const bool request = type == TdsPacketType::SqlBatch || type == TdsPacketType::Rpc;
  // The order of the test matters: for other packet types the pending reset is not taken, so it
  // stays for the next batch or RPC.
  const uint8_t first_status = request && conn.take_session_reset() ? kTdsStatusResetConnection : 0;
  std::vector<uint8_t> packets =
      tds_packetize(type, payload, conn.packet_size(), conn.packet_id_counter(), first_status);
  conn.queue(packets);
  // From here on, an interrupted flush can be finished later from out_; before this point the
  // request may be incomplete and the connection has to be given up.
  conn.mark_write(true, true);
  co_await conn.flush_pending();
  conn.mark_write(false, false);
}

namespace {

// Fills `dst` completely. False when the stream ended before its first byte; a stream ending
// inside it is an end-of-file I/O error: the link is gone, whatever was cut. Once a message has
// begun (`in_message`, or a first byte here) every read is bounded by the read deadline.
awaitable<bool> read_exact(TdsConnection& conn, std::span<uint8_t> dst, bool in_message) {
  size_t got = 0;
  while (got < dst.size()) {
    size_t n = co_await conn.read_some(dst.subspan(got), in_message || got > 0);
    if (n == 0) {
      if (got == 0) co_return false;
      throw TdsClientError::io(TdsIoKind::UnexpectedEof, "the stream ended inside a packet");
    }
    got += n;
  }
  co_return true;
}

}  // namespace

awaitable<std::optional<TdsPacket>> tds_next_packet(TdsConnection& conn) {
  std::array<uint8_t, kTdsHeaderSize> header;
  // Between messages the wait for the first byte is unbounded unless the reply is marked as
  // bounded, because a statement may run for long. Inside a message the read deadline applies from
  // the header on.
  if (!co_await read_exact(conn, header, conn.message_begun() || conn.reply_bounded()))
    co_return std::nullopt;
  TdsPacket p;
  p.header = tds_parse_packet_header(header);
  // The header's length counts the header itself: a packet of 4096 bytes with an 8-byte header
  // carries 4088 bytes of payload.
  p.payload.resize(p.header.length - kTdsHeaderSize);
  // Here a stream that ends before the first payload byte is an error too, since the header has
  // promised more.
  if (!p.payload.empty() && !co_await read_exact(conn, p.payload, true)) {
    throw TdsClientError::io(TdsIoKind::UnexpectedEof, "the stream ended inside a packet");
  }
  conn.set_message_begun(!(p.header.status & kTdsStatusEom));
  co_return p;
}

void tds_end_response(TdsConnection& conn) {
  // Read before the reset empties the buffer. The response is closed before the throw, so the
  // connection does not still look as if it were being read.
  bool cut = !conn.parser().buffered().empty();
  conn.parser().reset();
  conn.set_reading_response(false);
  if (cut) throw TdsClientError::protocol("the response ended inside a token");
}

awaitable<void> tds_drain_pending_response(TdsConnection& conn) {
  try {
    while (conn.reading_response()) {
      while (auto token = conn.parser().next()) conn.observe(*token);
      // Tokens already buffered are consumed above before this waits for the network, so their
      // effects on the connection are not lost.
      auto packet = co_await tds_next_packet(conn);
      if (!packet) throw TdsClientError::io(TdsIoKind::UnexpectedEof, "End of file");
      conn.parser().feed(packet->payload, packet->header.status & kTdsStatusEom);
      if (packet->header.status & kTdsStatusEom) {
        while (auto token = conn.parser().next()) conn.observe(*token);
        // Clears the reading flag, which ends the outer loop.
        tds_end_response(conn);
      }
    }
  } catch (...) {
    // In progress but not fully queued is the state that tds_send_attention_and_drain refuses, so
    // a stream lost halfway is not taken for a usable one.
    conn.mark_write(true, false);
    throw;
  }
}

}  // namespace morvath
