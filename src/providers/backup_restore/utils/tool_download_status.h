#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/backup_restore/tool_download_status.h"

namespace quillmere {

struct ToolDownloader;

// The status built into the program for the kind (compared exactly).
ToolDownloadStatus builtin_tool_download_status(const std::string& kind);

// The Homebrew lines for postgresql, mysql and mariadb; empty for any other kind.
std::string homebrew_install_hint(const std::string& kind);

// The manifest's release for `server_major` (the latest one without it) when there is one, else
// the built-in status. Manifest failures are not reported. Blocks on the network; never throws.
ToolDownloadStatus tool_download_status(const ToolDownloader& downloader, const std::string& kind,
                                        std::optional<std::uint32_t> server_major);

}  // namespace quillmere
