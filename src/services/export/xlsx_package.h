#pragma once

#include <filesystem>
#include <string>

namespace quillmere {

// Writes a workbook of one worksheet, Sheet1, as an XLSX package (a zip of SpreadsheetML parts)
// at `path`: the sheet's XML is `head`, the bytes of the file `body`, then `tail`; the other parts
// (content types, relationships, the workbook, default styles) are fixed. Throws EXPORT_001 with
// the archive library's or the system's text.
void write_xlsx_package(const std::filesystem::path& path, const std::string& head,
                        const std::filesystem::path& body, const std::string& tail);

}  // namespace quillmere
