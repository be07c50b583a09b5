#pragma once

#include <string_view>

namespace quillmere {

// Whether a JSON cell holding `json_text` is shown as the JSON value: the text is one JSON
// document as the document reader accepts it (blanks around it allowed, no byte order mark) and
// json_shown_as_text does not hold for it. Either way the answer is the same as reading the text
// with the document reader and then asking json_shown_as_text, in one pass over the text and
// without building the document. `json_text` must be valid UTF-8 (the caller checks it). Any
// depth of nesting is read without recursion. Never throws but for memory.
bool json_cell_shown_as_value(std::string_view json_text);

}  // namespace quillmere
