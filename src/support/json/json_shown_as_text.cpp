#include "support/json/json_shown_as_text.h"

#include "support/json/json_numbers_exact.h"

namespace quillmere {

bool json_shown_as_text(std::string_view json_text) {
  const std::size_t first = json_text.find_first_not_of(" \t\n\r");
  if (first != std::string_view::npos && json_text[first] == '"') return true;
  return !json_numbers_exact(json_text);
}

}  // namespace quillmere
