/*
 * Converts feedback reports between JSON and their structs: the two readers take them in,
 * feedback_body writes them out. Both directions spell out the member names, so a renamed or added
 * field must be changed in each.
 */
#include "services/feedback/feedback_payload.h"

#include "support/json/json_writer.h"
#include "support/json/record_reader.h"

namespace quillmere {

FeedbackDiagnostics JsonReader<FeedbackDiagnostics>::read(const Json& node) {
  using D = FeedbackDiagnostics;
  // Diagnostics may be left out of a report, but once present they need all three required
  // members.
  static constexpr auto reader = record_reader<D>(
      "FeedbackDiagnostics", required_field<&D::app_version>("appVersion"), required_field<&D::os>("os"),
      required_field<&D::arch>("arch"), optional_field<&D::db_type>("dbType"));
  return reader.read(node);
}

FeedbackPayload JsonReader<FeedbackPayload>::read(const Json& node) {
  using P = FeedbackPayload;
  static constexpr auto reader = record_reader<P>(
      "FeedbackPayload", required_field<&P::kind>("kind"), required_field<&P::message>("message"),
      optional_field<&P::email>("email"), optional_field<&P::diagnostics>("diagnostics"));
  return reader.read(node);
}

std::string feedback_body(const FeedbackPayload& payload) {
  Json body = Json::object();
  body["kind"] = json_enum_name(payload.kind);
  body["message"] = payload.message;
  put_optional(body, "email", payload.email);
  put_optional(body, "diagnostics", payload.diagnostics, [](const FeedbackDiagnostics& d) {
    Json out = Json::object();
    out["appVersion"] = d.app_version;
    out["os"] = d.os;
    out["arch"] = d.arch;
    // Optional on its own: diagnostics without a database type are still sent, just without this
    // member.
    put_optional(out, "dbType", d.db_type);
    return out;
  });
  return to_compact_json(body);
}

}  // namespace quillmere
