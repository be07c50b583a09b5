/*
 * Frames outgoing messages into TDS packets and decodes the 8-byte header of incoming ones. The
 * caller owns the packet id counter and passes it by reference, so numbering runs on from one
 * message to the next.
 */
#include "morvath/wire/packet.h"

#include <algorithm>

#include "morvath/wire/error.h"

namespace morvath {

TdsPacketHeader tds_parse_packet_header(std::span<const uint8_t, kTdsHeaderSize> b) {
  TdsPacketHeader h;
  h.type = b[0];
  h.status = b[1];
  // Length and spid are big-endian: bytes 0x10 0x00 give 4096.
  h.length = static_cast<uint16_t>((b[2] << 8) | b[3]);
  h.spid = static_cast<uint16_t>((b[4] << 8) | b[5]);
  h.packet_id = b[6];
  h.window = b[7];
  if (h.length < kTdsHeaderSize)
    throw TdsClientError::protocol("a packet header declares a length below 8 bytes");
  return h;
}

std::vector<uint8_t> tds_packetize(TdsPacketType type, std::span<const uint8_t> payload, uint32_t packet_size,
                                   uint8_t& next_packet_id, uint8_t first_status) {
  // The clamp keeps the payload share positive and the total length within the 16-bit header
  // field. A 10000-byte payload at size 4096 goes out as 4088, 4088 and 1824 bytes.
  const size_t chunk =
      std::clamp<uint32_t>(packet_size, kTdsMinPacketSize, kTdsMaxPacketSize) - kTdsHeaderSize;
  std::vector<uint8_t> out;
  out.reserve(payload.size() + (payload.size() / chunk + 1) * kTdsHeaderSize);
  size_t offset = 0;
  // The body runs once even for an empty payload, which is how an attention becomes a lone header.
  do {
    size_t n = std::min(chunk, payload.size() - offset);
    bool last = offset + n == payload.size();
    auto length = static_cast<uint16_t>(n + kTdsHeaderSize);
    const auto status = static_cast<uint8_t>((last ? kTdsStatusEom : 0) | (offset == 0 ? first_status : 0));
    out.insert(out.end(), {static_cast<uint8_t>(type), status, static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length), 0, 0, next_packet_id++, 0});
    out.insert(out.end(), payload.begin() + offset, payload.begin() + offset + n);
    offset += n;
  } while (offset < payload.size());
  return out;
}

std::vector<uint8_t> tds_attention_packet(uint8_t& next_packet_id) {
  return tds_packetize(TdsPacketType::Attention, {}, kTdsDefaultPacketSize, next_packet_id);
}

}  // namespace morvath
