#pragma once

#include <string_view>

namespace quillmere {

// Whether every number in the JSON text `json_text` survives being read as a double and written
// back: the double's shortest digits have the number's value, and a zero keeps no minus sign
// (readers drop it). A front end reads the numbers of a JSON cell as doubles, so a document
// failing this would be shown, and saved back, changed; such cells are shown as their text.
// Strings are skipped; the text is not otherwise checked. Never throws.
bool json_numbers_exact(std::string_view json_text);

// The same for the text of one number.
bool json_number_exact(std::string_view number);

}  // namespace quillmere
