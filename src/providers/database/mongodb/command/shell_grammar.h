#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "providers/database/mongodb/command/shell_diagnostic.h"
#include "providers/database/mongodb/command/shell_tree.h"

namespace quillmere {

// Objects, arrays and constructor calls nest at most this deep. The grammar itself would recurse
// without bound; the BSON reader refuses from about 100 levels on, so nothing runnable is refused.
// Every later walk over a value (conversion, destruction) is bounded by it too.
inline constexpr std::size_t kShellNestingLimit = 200;

struct ShellGrammarResult {
  std::optional<ShellTree> tree;  // set when the text matched
  ShellDiagnostic diagnostic;     // set when it did not
};

// The parser of the MongoDB shell grammar. Pure: any number of parses may run at once.
class MongoShellGrammar {
 public:
  // Parses from the rule `query`: a tree with one top-level `query` pair, or a diagnostic. The tree
  // views `text`, which must outlive it.
  static ShellGrammarResult parse(std::string_view text);
};

}  // namespace quillmere
