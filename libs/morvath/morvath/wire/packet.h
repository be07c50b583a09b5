#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace morvath {

enum class TdsPacketType : uint8_t {
  SqlBatch = 1,
  Rpc = 3,
  TabularResult = 4,
  Attention = 6,
  Login7 = 16,
  PreLogin = 18,
};

inline constexpr uint8_t kTdsStatusEom = 0x01;
// On a request's first packet: the server resets the session (options, temporary objects, the
// database, an open transaction) to its state after login before it runs the request.
inline constexpr uint8_t kTdsStatusResetConnection = 0x08;
inline constexpr size_t kTdsHeaderSize = 8;
// The packet size the login asks for, and the bounds a server may set.
inline constexpr uint32_t kTdsDefaultPacketSize = 4096;
inline constexpr uint32_t kTdsMinPacketSize = 512;
inline constexpr uint32_t kTdsMaxPacketSize = 32767;

struct TdsPacketHeader {
  uint8_t type = 0;
  uint8_t status = 0;
  uint16_t length = 0;  // header included
  uint16_t spid = 0;
  uint8_t packet_id = 0;
  uint8_t window = 0;
};

// Reads an 8-byte header; a length below the header size is a protocol error.
TdsPacketHeader tds_parse_packet_header(std::span<const uint8_t, kTdsHeaderSize> bytes);

// Splits a message into packets of at most `packet_size` bytes (header included), the last one
// marked end of message, the first one also carrying `first_status`; `next_packet_id` advances by
// one per packet and wraps.
std::vector<uint8_t> tds_packetize(TdsPacketType type, std::span<const uint8_t> payload, uint32_t packet_size,
                                   uint8_t& next_packet_id, uint8_t first_status = 0);

// An attention: type 6, status end of message, no payload.
std::vector<uint8_t> tds_attention_packet(uint8_t& next_packet_id);

}  // namespace morvath
