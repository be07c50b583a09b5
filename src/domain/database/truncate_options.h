#pragma once

namespace quillmere {

// The options of a table truncation; each engine honours the ones it has.
struct TruncateOptions {
  bool cascade = false;
  bool restart_identity = false;
  bool disable_fk_checks = false;

  bool operator==(const TruncateOptions&) const = default;
};

}  // namespace quillmere
