#pragma once

#include <string_view>

namespace quillmere {

// The text without leading and trailing ASCII white space (space, tab, CR, LF, FF, VT).
inline std::string_view trim_space(std::string_view text) {
  constexpr std::string_view kSpaces = " \t\r\n\f\v";
  auto begin = text.find_first_not_of(kSpaces);
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(kSpaces);
  return text.substr(begin, end - begin + 1);
}

}  // namespace quillmere
