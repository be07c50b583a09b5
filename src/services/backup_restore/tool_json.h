#pragma once

#include <string_view>

#include "domain/backup_restore/ports/backup_restore_provider.h"
#include "services/backup_restore/tool_records.h"
#include "support/json/json.h"
#include "support/json/value_reader.h"

namespace quillmere {

struct ToolDownloadStatus;

template <>
struct JsonEnumNames<PathMode> {
  static constexpr std::string_view names[] = {"auto_detect", "custom_path", "app_managed"};
};

// From an object or an array of the three values; a null "customPath" reads as absent.
template <>
struct JsonReader<CliToolConfig> {
  static CliToolConfig read(const Json& node);
};

// The replies of the tool commands, members in their records' order, absent optionals left out.
Json cli_tool_config_to_json(const CliToolConfig& config);
Json tool_version_check_to_json(const ToolVersionCheck& check);
Json tool_check_to_json(const ToolCheckResult& check);
Json tool_download_status_to_json(const ToolDownloadStatus& status);
Json backup_capabilities_to_json(const BackupCapabilities& capabilities);

}  // namespace quillmere
