/*
 * Sends statements or batches over a connection and turns the response into a pull-style stream of
 * column sets and rows. A request first reads any earlier response to its end, then encodes and
 * sends its message and hands back a stream. The stream alternates between taking parsed tokens
 * and feeding the parser another packet. Row counts and errors gather in the stream along the way,
 * and errors surface only after the last packet.
 */
#include "morvath/net/token_stream.h"

#include <numeric>

#include "morvath/net/connection.h"
#include "morvath/wire/encoder.h"

namespace morvath {

namespace asio = boost::asio;
using asio::awaitable;

TdsTokenStream::TdsTokenStream(TdsConnection& conn) : conn_(&conn) {}

TdsTokenStream tds_new_token_stream(TdsConnection& conn) { return TdsTokenStream(conn); }

awaitable<std::optional<TdsItem>> TdsTokenStream::next() {
  while (!ended_) {
    // Buffered tokens are used up before the network is touched; a packet is awaited only when the
    // parser has no token to give.
    if (auto token = conn_->parser().next()) {
      // The connection sees every token, including those the stream drops below.
      conn_->observe(*token);
      if (auto* md = std::get_if<TdsColMetadataToken>(&*token)) {
        // Kept because the row tokens that follow are paired with these columns until new metadata
        // replaces them.
        columns_ = md->columns;
        // The counter starts at -1, so the first result set gets number 0.
        co_return TdsColumnsItem{columns_, static_cast<uint32_t>(++result_set_)};
      }
      if (auto* row = std::get_if<TdsRowToken>(&*token)) {
        co_return TdsRow(columns_, std::move(row->cells), static_cast<uint32_t>(result_set_));
      }
      if (auto* done = std::get_if<TdsDoneToken>(&*token)) {
        // Completions of a whole procedure are left out. A statement touching 3 rows followed by
        // one without a count gives {3, 0}.
        if (done->token != kTokenDoneProc) counts_.push_back(done->status & kDoneCount ? done->row_count : 0);
        if (done->status & kDoneError) error_flagged_ = true;
      }
      // Only the first error is kept. Throwing here would leave the rest of the response unread.
      if (auto* msg = std::get_if<TdsServerMessage>(&*token); msg && msg->is_error && !error_) error_ = *msg;
      continue;
    }
    // Reached only when the parser has no token left, so the last packet's tokens have all been
    // handled before the response is closed.
    if (message_complete_) {
      ended_ = true;
      tds_end_response(*conn_);
      break;
    }
    conn_->set_reading_response(true);
    auto packet = co_await tds_next_packet(*conn_);
    if (!packet) throw TdsClientError::io(TdsIoKind::UnexpectedEof, "End of file");
    if (packet->header.type != static_cast<uint8_t>(TdsPacketType::TabularResult)) {
      throw TdsClientError::protocol("a response packet is not of the tabular-result type");
    }
    // The end-of-message bit goes to the parser with the payload, and is also remembered to stop
    // the loop from waiting for a packet that will not come.
    conn_->parser().feed(packet->payload, packet->header.status & kTdsStatusEom);
    message_complete_ = packet->header.status & kTdsStatusEom;
  }
  // A call made after the end skips the loop and lands here directly.
  if (error_) {
    auto e = std::move(*error_);
    // Cleared before the throw so that a further call does not raise the same server error again.
    error_.reset();
    throw TdsClientError::server(e.number, e.severity, e.message);
  }
  // A completion flagged as failed is a failure even when the server sent no message for it.
  if (error_flagged_) {
    error_flagged_ = false;
    throw TdsClientError::server_without_message();
  }
  co_return std::nullopt;
}

namespace {

// Refuses a request on a connection that cannot be trusted, and reads any earlier response to
// its end first.
awaitable<void> prepare_request(TdsConnection& conn) {
  auto refuse = [&] {
    if (conn.write_poisoned()) {
      throw TdsClientError::protocol(
          "connection was left in an inconsistent state by a cancelled write and can no longer be used; open "
          "a new connection");
    }
    if (conn.out_of_sync()->load()) {
      throw TdsClientError::protocol(
          "connection was left out of sync with the server by a command timeout (the previous response is "
          "only partly read) and can no longer be used; open a new connection");
    }
    if (conn.attention_unacknowledged()) {
      throw TdsClientError::protocol(
          "an attention on this connection was never acknowledged (part of a response is still on the wire) "
          "and the connection can no longer be used; open a new connection");
    }
  };
  // Checked before draining, which would otherwise read from an unusable connection, and again
  // afterwards, because the state can change while the old response is read.
  refuse();
  co_await tds_drain_pending_response(conn);
  refuse();
}

}  // namespace

// The statement and params are not copied on entry, so both must stay alive until the awaitable
// has finished.
awaitable<TdsTokenStream> tds_client_query(TdsConnection& conn, std::string_view statement,
                                           const std::vector<TdsValue>& params) {
  co_await prepare_request(conn);
  // The descriptor is read after the drain, so the request carries the value the connection holds
  // once the earlier response is done.
  auto payload = tds_encode_rpc_executesql(statement, params, conn.transaction_descriptor());
  co_await tds_send_message(conn, TdsPacketType::Rpc, payload);
  co_return TdsTokenStream(conn);
}

awaitable<std::vector<uint64_t>> tds_client_execute(TdsConnection& conn, std::string_view statement,
                                                    const std::vector<TdsValue>& params) {
  TdsTokenStream stream = co_await tds_client_query(conn, statement, params);
  // Items are discarded, but reading to the end is what completes the counts and lets next() throw
  // a server error.
  while (co_await stream.next()) {
  }
  co_return stream.row_counts();
}

uint64_t tds_execute_result_total(const std::vector<uint64_t>& counts) {
  // The 64-bit seed sets the type of the sum; {3, 0, 2} gives 5, and no counts give 0.
  return std::accumulate(counts.begin(), counts.end(), uint64_t{0});
}

awaitable<TdsTokenStream> tds_client_batch(TdsConnection& conn, std::string_view text) {
  co_await prepare_request(conn);
  auto payload = tds_encode_sql_batch(text, conn.transaction_descriptor());
  co_await tds_send_message(conn, TdsPacketType::SqlBatch, payload);
  co_return TdsTokenStream(conn);
}

}  // namespace morvath
