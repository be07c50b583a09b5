/*
 * Turns hex text into bytes and joins byte vectors, so tests can write expected wire data field by
 * field.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// "0A ff 01" to bytes; blanks are ignored so fixtures can be laid out by field.
inline std::vector<uint8_t> hex(std::string_view text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    // Skipping leaves a pending high digit in place, so pairs may straddle blanks; a single digit
    // left at the end yields no byte.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
