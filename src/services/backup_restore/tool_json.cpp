/*
 * Translates between the front end's JSON and the tool records. Configurations go both ways, read
 * through a declarative field table and written back under the same keys, while checks, download
 * states and capabilities are only written. The writers share one helper for optional values.
 */
#include "services/backup_restore/tool_json.h"

#include <nlohmann/json.hpp>

#include "providers/backup_restore/utils/tool_download_status.h"
#include "support/json/record_reader.h"

namespace quillmere {
namespace {

// An empty optional adds no key at all, not a null, so a reader has to test for the key's
// presence.
template <typename T>
void put_optional(Json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

std::string_view tool_status_text(ToolStatus status) {
  switch (status) {
    case ToolStatus::Found:
      return "found";
    case ToolStatus::NotFound:
      return "not_found";
    case ToolStatus::VersionMismatch:
      return "version_mismatch";
    case ToolStatus::Downloading:
      return "downloading";
  }
  // Reached only when the value matches no enumerator; the switch has no default, so compilers can
  // warn when a new status lacks a text.
  return "not_found";
}

}  // namespace

CliToolConfig JsonReader<CliToolConfig>::read(const Json& node) {
  // The keys here must match those in cli_tool_config_to_json, or a listed configuration couldn't
  // be sent back and read.
  static constexpr auto reader = record_reader<CliToolConfig>(
      "CliToolConfig", required_field<&CliToolConfig::database_type>("databaseType"),
      required_field<&CliToolConfig::path_mode>("pathMode"),
      optional_field<&CliToolConfig::custom_path>("customPath"));
  return reader.read(node);
}

Json cli_tool_config_to_json(const CliToolConfig& config) {
  Json out = Json::object();
  out["databaseType"] = config.database_type;
  // The texts in JsonEnumNames<PathMode> stand in the order of the enumerators' values, from 0
  // auto_detect to 2 app_managed, so the two must change together.
  out["pathMode"] = json_enum_name(config.path_mode);
  put_optional(out, "customPath", config.custom_path);
  return out;
}

// A check with compatible true and its three optionals empty comes out as an object with the
// single member "compatible".
Json tool_version_check_to_json(const ToolVersionCheck& check) {
  Json out = Json::object();
  out["compatible"] = check.compatible;
  put_optional(out, "clientVersion", check.client_version);
  put_optional(out, "serverVersion", check.server_version);
  put_optional(out, "message", check.message);
  return out;
}

Json tool_check_to_json(const ToolCheckResult& check) {
  Json out = Json::object();
  out["databaseType"] = check.database_type;
  out["toolName"] = check.tool;
  put_optional(out, "path", check.path);
  put_optional(out, "version", check.version);
  out["status"] = tool_status_text(check.status);
  out["requiredTools"] = check.required_tools;
  return out;
}

Json tool_download_status_to_json(const ToolDownloadStatus& status) {
  Json out = Json::object();
  out["downloadable"] = status.downloadable;
  out["databaseType"] = status.database_type;
  out["toolName"] = status.tool_name;
  out["version"] = status.version;
  put_optional(out, "downloadSizeMb", status.download_size_mb);
  put_optional(out, "installInstructions", status.install_instructions);
  put_optional(out, "serverMajor", status.server_major);
  return out;
}

Json backup_capabilities_to_json(const BackupCapabilities& capabilities) {
  Json out = Json::object();
  out["requiresCliTools"] = capabilities.requires_cli_tools;
  out["supportsParallel"] = capabilities.supports_parallel;
  out["supportsSchemaOnly"] = capabilities.supports_schema_only;
  out["supportsDataOnly"] = capabilities.supports_data_only;
  out["supportsDatabaseListing"] = capabilities.supports_database_listing;
  out["supportedFormats"] = capabilities.supported_formats;
  return out;
}

}  // namespace quillmere
