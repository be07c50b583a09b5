#pragma once

#include <optional>
#include <string>

#include "services/assistant/schema_context.h"

namespace quillmere {

struct DatabaseKindDescriptor;

// The system message of a turn. Without tools (`kind` none): the short prompt, with the schema of
// `context` when there is one. With tools: the long prompt for the kind (its display name, and
// the MongoDB or Redis note for those families); `context` is not used. A `system_prompt` that
// is not blank follows after a blank line, untrimmed.
std::string build_system_prompt(const DatabaseKindDescriptor* kind,
                                const std::optional<SchemaContext>& context,
                                const std::optional<std::string>& system_prompt);

}  // namespace quillmere
