/*
 * Answers every statement with one refusal that names the database kind; the parameter is unnamed
 * because the text plays no part.
 */
#include "services/assistant/validators/unsupported_validator.h"

#include <string>

namespace quillmere {

StatementVerdict UnsupportedValidator::validate(std::string_view) const {
  return StatementVerdict::rejected("AI assistant does not yet support database type '" +
                                    std::string(database_type_name(kind_)) +
                                    "'. Tool execution disabled. Use propose-only flow.");
}

}  // namespace quillmere
