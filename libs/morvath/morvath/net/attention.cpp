/*
 * Stops the statement running on a connection and reads what it left on the wire, so that the next
 * request starts on a clean message boundary. Connections whose stream can no longer be followed
 * are refused first, and a request that was queued whole is sent to its end. Then the attention
 * goes out, and raw packets are read, bypassing the token parser, until a message ends with a done
 * token that carries the attention bit.
 */
#include <algorithm>
#include <deque>

#include "morvath/net/connection.h"
#include "morvath/wire/encoder.h"

namespace morvath {

using boost::asio::awaitable;

namespace {

bool is_done_token(uint8_t b) { return b == kTokenDone || b == kTokenDoneProc || b == kTokenDoneInProc; }
// The status is little-endian after the token byte: FD 20 00 gives 0x0020. The tail must hold at
// least three bytes.
uint16_t done_status(std::span<const uint8_t> tail) {
  return static_cast<uint16_t>(tail[1] | (tail[2] << 8));
}

}  // namespace

awaitable<bool> tds_send_attention_and_drain(TdsConnection& conn) {
  if (conn.attention_unacknowledged()) {
    throw TdsClientError::protocol(
        "a previous attention on this connection was never acknowledged (part of a response is still on the "
        "wire); discard the connection");
  }
  if (conn.write_poisoned()) {
    if (!conn.write_fully_queued()) {
      throw TdsClientError::protocol(
          "connection was left in an inconsistent state by a cancelled write and can no longer be used; open "
          "a new connection");
    }
    // The server must receive the whole request before the attention; otherwise the attention's
    // bytes would land inside an unfinished packet.
    co_await conn.flush_pending();
    conn.mark_write(false, false);
  }
  if (conn.out_of_sync()->load()) {
    throw TdsClientError::protocol(
        "connection was left out of sync with the server by a command timeout; discard the connection");
  }
  // A done token is one type byte, two of status, two of command and a row count, which grew from
  // four to eight bytes in TDS 7.2: 5 + 8 = 13, before that 5 + 4 = 9.
  const size_t done_length = conn.tds_version() >= kTdsVersion72 ? 13 : 9;
  bool completed = false;
  if (conn.reading_response()) {
    // Work completed when the unread bytes end with a completion that did not fail. Unread bytes
    // ending otherwise (a row cut by a packet boundary) say nothing of the kind: the statement is
    // still running and the attention stops it.
    auto buffered = conn.parser().buffered();
    if (buffered.size() >= done_length) {
      auto tail = buffered.last(done_length);
      completed = is_done_token(tail[0]) && !(done_status(tail) & kDoneError);
    }
    conn.parser().reset();
  }

  conn.mark_write(true, false);
  // Raised before the first byte goes out and lowered on acknowledgement, so a cancelled or failed
  // drain makes the next call refuse the connection.
  conn.set_attention_pending(true);
  conn.queue(tds_attention_packet(conn.packet_id_counter()));
  conn.mark_write(true, true);
  co_await conn.flush_pending();
  conn.mark_write(false, false);

  std::vector<uint8_t> tail;
  for (;;) {
    auto packet = co_await tds_next_packet(conn);
    if (!packet)
      throw TdsClientError::protocol("the connection closed before the attention was acknowledged");
    const auto& p = packet->payload;
    tail.insert(tail.end(), p.begin(), p.end());
    // Packets may cut the final token anywhere, so its last bytes are gathered across them:
    // payloads ending with 10 and then 3 of its bytes still give 13.
    if (tail.size() > done_length)
      tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(done_length));
    if (!(packet->header.status & kTdsStatusEom)) continue;
    if (tail.size() == done_length && is_done_token(tail[0])) {
      uint16_t status = done_status(tail);
      if (status & kDoneAttn) {
        conn.set_attention_pending(false);
        conn.set_reading_response(false);
        co_return completed;
      }
      // This message ended without acknowledging the attention: the statement's own response
      // finished first, and the acknowledgement follows in a later message.
      if (!(status & kDoneError)) completed = true;
    }
    tail.clear();
  }
}

}  // namespace morvath
