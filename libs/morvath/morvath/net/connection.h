#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "morvath/net/config.h"
#include "morvath/wire/error.h"
#include "morvath/wire/packet.h"
#include "morvath/wire/tokens.h"

namespace morvath {

class TlsEngine;

struct TdsPacket {
  TdsPacketHeader header;
  std::vector<uint8_t> payload;
};

struct TdsFatalServerError {
  uint32_t number = 0;
  uint8_t severity = 0;
  std::string message;
};

// A logged-in connection. Used by one task at a time; only the out-of-sync flag is shared (a
// command time-out on another task may set it). Its request flags tell whether the connection
// can still be trusted: a request or response cut short leaves bytes on the wire.
class TdsConnection {
 public:
  TdsConnection(boost::asio::ip::tcp::socket socket, TdsClientConfig config);
  ~TdsConnection();
  TdsConnection(const TdsConnection&) = delete;
  TdsConnection& operator=(const TdsConnection&) = delete;

  // Set before a request's packets are written, cleared after the final flush.
  bool write_poisoned() const { return write_in_progress_; }
  // Set once the last packet of the request being written is queued.
  bool write_fully_queued() const { return write_fully_queued_; }
  const std::shared_ptr<std::atomic<bool>>& out_of_sync() const { return out_of_sync_; }
  bool attention_unacknowledged() const { return attention_pending_; }
  // A response message is partly read; its buffered unread bytes.
  bool reading_response() const { return reading_response_; }
  size_t buffered_response_bytes() const { return parser_.buffered().size(); }
  const std::optional<TdsFatalServerError>& fatal_server_error() const { return fatal_; }

  uint32_t tds_version() const { return tds_version_; }
  uint32_t packet_size() const { return packet_size_; }
  uint8_t next_packet_number() const { return next_packet_id_; }
  uint64_t transaction_descriptor() const { return transaction_descriptor_; }
  const std::string& database() const { return database_; }
  const TdsClientConfig& config() const { return config_; }
  boost::asio::ip::tcp::socket& socket() { return socket_; }

  // The response machinery, used by the token stream and the attention exchange.
  TdsTokenParser& parser() { return parser_; }
  void set_reading_response(bool reading) { reading_response_ = reading; }
  // Applies the connection-level facts of a token (environment changes, fatal errors, the
  // acknowledgement of an attention).
  void observe(const TdsToken& token);

  // Transport, plain or through TLS.
  void queue(std::span<const uint8_t> bytes);
  boost::asio::awaitable<void> flush_pending();
  // Reads up to dst.size() bytes; 0 at the end of the stream. `bounded`: the wait is limited by
  // the configuration's read deadline, whose expiry marks the connection out of sync and throws
  // the I/O time-out.
  boost::asio::awaitable<size_t> read_some(std::span<uint8_t> dst, bool bounded);
  // The wait for the next response's first byte is bounded by the read deadline too (a command
  // that answers at once, unlike a user's statement that may run long before its first byte).
  bool reply_bounded() const { return reply_bounded_; }
  void set_reply_bounded(bool bounded) { reply_bounded_ = bounded; }
  // A message's first packet has been read and its last has not.
  bool message_begun() const { return message_begun_; }
  void set_message_begun(bool begun) { message_begun_ = begun; }
  // Ends the connection from the client's side at once: an attention first when `attention` and
  // no write is under way (a statement running on the server stops), then the socket is closed.
  // A read waiting on it fails with "the connection was closed by the client". Nothing is waited
  // for; the connection can no longer be used.
  void abandon(bool attention);
  void start_tls(std::unique_ptr<TlsEngine> tls);
  void stop_tls();
  void mark_write(bool in_progress, bool fully_queued) {
    write_in_progress_ = in_progress;
    write_fully_queued_ = fully_queued;
  }
  void set_attention_pending(bool pending) { attention_pending_ = pending; }
  uint8_t take_packet_id() { return next_packet_id_++; }
  uint8_t& packet_id_counter() { return next_packet_id_; }
  void set_tds_version(uint32_t v) { tds_version_ = v; }
  // The next batch or RPC asks the server to reset the session first (a pooled connection given
  // to its next user).
  void request_session_reset() { session_reset_pending_ = true; }
  bool session_reset_pending() const { return session_reset_pending_; }
  bool take_session_reset() { return std::exchange(session_reset_pending_, false); }

 private:
  boost::asio::awaitable<size_t> receive(std::span<uint8_t> dst, bool bounded);

  boost::asio::ip::tcp::socket socket_;
  TdsClientConfig config_;
  std::unique_ptr<TlsEngine> tls_;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> in_;
  TdsTokenParser parser_;
  bool write_in_progress_ = false;
  bool write_fully_queued_ = false;
  std::shared_ptr<std::atomic<bool>> out_of_sync_ = std::make_shared<std::atomic<bool>>(false);
  bool attention_pending_ = false;
  bool reading_response_ = false;
  bool message_begun_ = false;
  bool abandoned_ = false;
  bool reply_bounded_ = false;
  bool session_reset_pending_ = false;
  std::optional<TdsFatalServerError> fatal_;
  uint32_t tds_version_ = 0;
  uint32_t packet_size_ = kTdsDefaultPacketSize;
  uint8_t next_packet_id_ = 1;
  uint64_t transaction_descriptor_ = 0;
  std::string database_;
};

// Pre-login, TLS as the configuration and the server's answer decide, Login7. A login answered
// with a routing instruction throws the routing error; a refused login the server's error.
boost::asio::awaitable<std::unique_ptr<TdsConnection>> tds_client_connect(
    TdsClientConfig config, boost::asio::ip::tcp::socket socket);

// Sends one message split into packets of the negotiated size, then flushes.
boost::asio::awaitable<void> tds_send_message(TdsConnection& conn, TdsPacketType type,
                                              std::span<const uint8_t> payload);
boost::asio::awaitable<void> tds_flush(TdsConnection& conn);
// The next packet; none at the end of the stream; a cut-off packet is a protocol error.
boost::asio::awaitable<std::optional<TdsPacket>> tds_next_packet(TdsConnection& conn);
// Closes the response being read at its end of message; bytes left inside a token are a
// protocol error.
void tds_end_response(TdsConnection& conn);
// Reads an earlier response still pending to its end; a failure leaves the connection poisoned.
boost::asio::awaitable<void> tds_drain_pending_response(TdsConnection& conn);

// Sends an attention and reads until the server acknowledges it. Gives whether completed work
// was seen before the acknowledgement.
boost::asio::awaitable<bool> tds_send_attention_and_drain(TdsConnection& conn);

}  // namespace morvath
