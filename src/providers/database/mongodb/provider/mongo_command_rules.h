#pragma once

#include "providers/database/mongodb/command/mongo_shell_command.h"

namespace quillmere {

// Whether the aggregate command that will be sent writes: its "pipeline" (the first argument's,
// or the one an option puts in its place) has a top-level "$out" or "$merge" stage. A pipeline
// that is not an array of documents counts as writing: what it does cannot be told before the
// server reads it.
bool aggregation_writes_output(const mongo_command::Aggregate& aggregate);

// A find without its own limit, or an aggregation without a "$limit", "$out" or "$merge" stage
// whose pipeline no option replaces: the paging window may be applied to it.
bool paging_eligible(const MongoShellCommand& command);

}  // namespace quillmere
