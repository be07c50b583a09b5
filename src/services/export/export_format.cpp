/*
 * Maps export format names to ExportFormat values and back, and gives each format its file
 * extension. Everything rests on two tables indexed by the enum's number.
 */
#include "services/export/export_format.h"

#include <array>

#include "support/error/app_error.h"
#include "support/text/unicode_lower.h"

namespace quillmere {
namespace {

// The order must follow the enum's values, because parsing casts the index found straight to
// ExportFormat. "Excel" is lowered to "excel", found at index 3 and returned as
// ExportFormat::Excel, whose extension is "xlsx".
constexpr std::array<std::string_view, 4> kNames = {"csv", "json", "sql", "excel"};
constexpr std::array<std::string_view, 4> kExtensions = {"csv", "json", "sql", "xlsx"};

}  // namespace

std::optional<ExportFormat> parse_export_format(std::string_view name) {
  const std::string lowered = unicode_lower(name);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (lowered == kNames[i]) return static_cast<ExportFormat>(i);
  }
  return std::nullopt;
}

ExportFormat require_export_format(std::string_view name) {
  const std::optional<ExportFormat> format = parse_export_format(name);
  if (!format) throw AppError(AppErrorKind::VALID_008, "Unsupported export format");
  return *format;
}

std::string_view export_format_name(ExportFormat format) { return kNames[static_cast<std::size_t>(format)]; }

std::string_view export_format_extension(ExportFormat format) {
  return kExtensions[static_cast<std::size_t>(format)];
}

}  // namespace quillmere
