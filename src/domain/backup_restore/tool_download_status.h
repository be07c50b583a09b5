#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere {

// Whether the tools of a kind can be downloaded, and otherwise how to install them by hand.
struct ToolDownloadStatus {
  bool downloadable = false;
  std::string database_type;  // as asked
  std::string tool_name;
  std::string version;  // the major of a manifest release, MongoDB's own release, or empty
  std::optional<double> download_size_mb;
  std::optional<std::string> install_instructions;
  std::optional<std::uint32_t> server_major;  // the major whose manifest release was found
};

}  // namespace quillmere
