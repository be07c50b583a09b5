#pragma once

#include <filesystem>
#include <memory>

#include "services/export/export_writer.h"

namespace quillmere {

// Creates the file and writes "[". Each row becomes one object in pretty form (two spaces per
// level), its members in the chunk's column order; of two columns with one name the later value
// takes the first one's place; a row short of cells has null members. Objects are separated by
// "," and a line feed; finishing writes a line feed and "]", with no line break after it.
// With `json_text_is_document` (engines whose JSON columns show some documents as their text: a
// string, or numbers a double would change), a text cell of a JSON column that is valid JSON is
// written as that document, so the file holds the document, digits as the server wrote them.
// Throws EXPORT_001 with the system's text when the file cannot be created or written.
std::unique_ptr<ExportWriter> open_json_writer(const std::filesystem::path& path,
                                               bool json_text_is_document = false);

}  // namespace quillmere
