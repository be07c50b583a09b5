/*
 * Helpers that build columns with just their names set and read an exported file back for exact
 * comparison.
 */
#include "export_test_util.h"

#include <fstream>
#include <sstream>

namespace quillmere::testing {

std::vector<ResultColumn> columns_named(const std::vector<std::string>& names) {
  std::vector<ResultColumn> columns;
  for (const std::string& name : names) {
    ResultColumn column;
    column.name = name;
    columns.push_back(column);
  }
  return columns;
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps line endings as they were written.
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace quillmere::testing
