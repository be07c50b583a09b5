#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tdspeer {

using Bytes = std::vector<uint8_t>;

// Little-endian output in the order the protocol document lays fields out.
struct Out {
  Bytes b;
  void u8(unsigned v) { b.push_back(static_cast<uint8_t>(v)); }
  void u16(unsigned v) { u8(v & 0xFF), u8((v >> 8) & 0xFF); }
  void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  void u64(uint64_t v) { u32(static_cast<uint32_t>(v)), u32(static_cast<uint32_t>(v >> 32)); }
  void be16(unsigned v) { u8((v >> 8) & 0xFF), u8(v & 0xFF); }
  void raw(std::span<const uint8_t> x) { b.insert(b.end(), x.begin(), x.end()); }
  void ucs2(std::string_view utf8);        // UTF-16LE, no length
  void b_varchar(std::string_view utf8);   // 1-byte character count
  void us_varchar(std::string_view utf8);  // 2-byte character count
};

// Bounds-checked input; a short read throws std::runtime_error naming what was read.
struct In {
  std::span<const uint8_t> b;
  size_t p = 0;
  const uint8_t* need(size_t n);
  unsigned u8() { return *need(1); }
  unsigned u16() {
    auto* x = need(2);
    return x[0] | (x[1] << 8);
  }
  uint32_t u32() {
    auto* x = need(4);
    return x[0] | (x[1] << 8) | (x[2] << 16) | (uint32_t{x[3]} << 24);
  }
  uint64_t u64() {
    uint64_t lo = u32();
    return lo | (uint64_t{u32()} << 32);
  }
  unsigned be16() {
    auto* x = need(2);
    return (x[0] << 8) | x[1];
  }
  std::string ucs2(size_t chars);
  std::string b_varchar() { return ucs2(u8()); }
};

std::string utf16_to_utf8(std::span<const uint8_t> b);
// "0a1B.." as bytes.
Bytes from_hex(const std::string& s);

// Packets of at most `size` bytes of the given type, the last one end of message.
Bytes frame(uint8_t type, std::span<const uint8_t> payload, size_t size, bool end_of_message = true);

// COLMETADATA and ROW tokens for a scripted result set:
// {"columns": [{"name": .., "type": "int" | "nvarchar(20)" | "decimal(10,2)" ...}], "rows": [[..]],
//  "plp_chunk": the most bytes in one chunk of a (max) value (default: two chunks)}.
void write_result_set(Out& out, const nlohmann::json& result);
void write_done(Out& out, uint8_t token, unsigned status, uint64_t count);
void write_error(Out& out, bool error, uint32_t number, unsigned cls, std::string_view message);
void write_env_change_text(Out& out, unsigned type, std::string_view now, std::string_view before);
void write_env_change_bytes(Out& out, unsigned type, std::span<const uint8_t> now,
                            std::span<const uint8_t> before);

// One RPC or parameter value as JSON for the transcript: {"name", "type", "value"}.
nlohmann::json read_rpc_param(In& in);

}  // namespace tdspeer
