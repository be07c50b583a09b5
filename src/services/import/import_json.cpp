#include "services/import/import_json.h"

#include <nlohmann/json.hpp>

#include "support/error/app_error.h"

namespace quillmere {
namespace {

// As deep as a request line may nest: every later step (row copies, parameter text, replies)
// walks values recursively.
constexpr int kMaxDepth = 128;

}  // namespace

std::vector<Json> parse_import_json_items(std::string_view text) {
  Json document;
  try {
    document = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
      if (depth > kMaxDepth) {
        throw AppError(AppErrorKind::IMPORT_003,
                       "Failed to parse JSON: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
      }
      return true;
    });
  } catch (const nlohmann::json::exception& e) {
    throw AppError(AppErrorKind::IMPORT_003, "Failed to parse JSON: " + std::string(e.what()));
  }
  if (document.is_array()) return document.get<std::vector<Json>>();
  if (document.is_object()) return {std::move(document)};
  throw AppError(AppErrorKind::IMPORT_003, "JSON must be an array of objects or a single object");
}

}  // namespace quillmere
