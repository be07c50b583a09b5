#include "support/json/json_shown_as_text.h"

#include "support/json/json_numbers_exact.h"
#include "support/json/json_repeated_keys.h"

namespace quillmere {

bool json_shown_as_text(std::string_view json_text, bool keys_unique) {
  constexpr std::string_view kBlanks = " \t\n\r";
  const std::size_t first = json_text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return false;
  if (json_text[first] == '"') return true;
  // The null document, shown as a null value, would read as SQL NULL and save back as one.
  if (json_text.substr(first, json_text.find_last_not_of(kBlanks) + 1 - first) == "null") return true;
  return !json_numbers_exact(json_text) || (!keys_unique && json_has_repeated_keys(json_text));
}

}  // namespace quillmere
