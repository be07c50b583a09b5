#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmere {

// The file format of an export.
enum class ExportFormat : std::uint8_t { Csv = 0, Json = 1, Sql = 2, Excel = 3 };

// "csv", "json", "sql" or "excel" after full Unicode lower-casing ("Excel", "JSON" too); nothing
// for any other text ("xlsx", "tsv", "").
std::optional<ExportFormat> parse_export_format(std::string_view name);

// The format's name read as above, or VALID_008 "Unsupported export format".
ExportFormat require_export_format(std::string_view name);

// "csv", "json", "sql" or "excel".
std::string_view export_format_name(ExportFormat format);

// The extension of default file names: "csv", "json", "sql", "xlsx".
std::string_view export_format_extension(ExportFormat format);

}  // namespace quillmere
