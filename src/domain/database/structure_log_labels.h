#pragma once

#include <string>

namespace quillmere {

// The statement texts under which structure and table-information reads are recorded in the
// execution log; never sent to a server.
struct StructureLogLabels {
  std::string structure;
  std::string table_info;

  bool operator==(const StructureLogLabels&) const = default;
};

}  // namespace quillmere
