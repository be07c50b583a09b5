/*
 * Writes commands in RESP's request form, appending to the caller's string so that several can
 * share one buffer: GET k becomes "*2\r\n$3\r\nGET\r\n$1\r\nk\r\n".
 */
#include "providers/database/redis/resp/resp_encoder.h"

#include <charconv>

namespace quillmere {
namespace {

void append_count(std::string& out, char mark, std::size_t count) {
  // The largest 64-bit count has 20 digits, so to_chars cannot run out of room and its error code
  // needs no check.
  char digits[24];
  out += mark;
  out.append(digits, std::to_chars(digits, digits + sizeof digits, count).ptr);
  out += "\r\n";
}

template <class Words>
void encode(std::string& out, const Words& words) {
  append_count(out, '*', words.size());
  for (std::string_view word : words) {
    append_count(out, '$', word.size());
    out += word;
    out += "\r\n";
  }
}

}  // namespace

void resp_encode_command(std::string& out, const RespCommand& command) { encode(out, command); }

void resp_encode_command(std::string& out, std::initializer_list<std::string_view> words) {
  encode(out, words);
}

}  // namespace quillmere
