#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "domain/database/result_column.h"
#include "support/json/json.h"

namespace quillmere::testing {

// Result columns of these names.
std::vector<ResultColumn> columns_named(const std::vector<std::string>& names);
// The whole file, or "<missing>" when there is none.
std::string read_file(const std::filesystem::path& path);

}  // namespace quillmere::testing
