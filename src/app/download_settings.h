#pragma once

#include <filesystem>

#include "domain/download_config.h"

namespace quillmere::app {

// The driver download settings of this build (build_config.h) for the data directory. A key that
// is not 64 hexadecimal digits is left empty, so every download is refused.
DownloadConfig driver_download_config(const std::filesystem::path& app_data_dir);

}  // namespace quillmere::app
