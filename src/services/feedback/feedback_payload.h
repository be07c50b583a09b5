#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/json/value_reader.h"

namespace quillmere {

enum class FeedbackKind { Bug, Idea, Other };

template <>
struct JsonEnumNames<FeedbackKind> {
  static constexpr std::string_view names[] = {"bug", "idea", "other"};
};

// Technical details the front end attaches to a report.
struct FeedbackDiagnostics {
  std::string app_version;
  std::string os;
  std::string arch;
  std::optional<std::string> db_type;
};

// One report as the user wrote it; nothing is added or checked.
struct FeedbackPayload {
  FeedbackKind kind = FeedbackKind::Other;
  std::string message;
  std::optional<std::string> email;
  std::optional<FeedbackDiagnostics> diagnostics;
};

// Members of other names are skipped; JSON null for an optional member means absent.
template <>
struct JsonReader<FeedbackDiagnostics> {
  static FeedbackDiagnostics read(const Json& node);
};
template <>
struct JsonReader<FeedbackPayload> {
  static FeedbackPayload read(const Json& node);
};

// The compact JSON body sent for a report: kind, message, then email and diagnostics (appVersion,
// os, arch, dbType) only when given.
std::string feedback_body(const FeedbackPayload& payload);

}  // namespace quillmere
