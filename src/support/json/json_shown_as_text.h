#pragma once

#include <string_view>

namespace quillmere {

// Whether a JSON cell holding the document `json_text` is shown as that text (a string cell)
// rather than as the JSON value, so that the shown value saves back unchanged: when a number in
// it does not survive a double (json_numbers_exact), when it is a string, and when it is the null
// document (shown as a null value it would be SQL NULL), and when an object in it repeats a key
// (a parsed value keeps one). A string given for a JSON column is the document's text, so a scalar
// string shows with its quotes and escapes. `keys_unique` says the text comes from a store that
// keeps one member per key (PostgreSQL's jsonb), so the costly repeated-key read is skipped.
// The text is not otherwise checked. Never throws.
bool json_shown_as_text(std::string_view json_text, bool keys_unique = false);

}  // namespace quillmere
