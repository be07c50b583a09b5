#pragma once

#include <cstddef>
#include <string_view>

#include "domain/database/param_kind.h"
#include "support/error/app_error.h"

namespace quillmere {

// The shared messages of parameters that cannot be sent.

// VALID_001 "Invalid {type word} value (byte length: {n}): {reason}".
AppError invalid_param_value_error(std::string_view type_word, std::size_t byte_length,
                                   std::string_view reason);
// The same with the type word "decimal" and the decimal parser's reason.
AppError invalid_decimal_error(std::size_t byte_length, std::string_view reason);
// The same with the type word "date" and the date parser's reason.
AppError invalid_date_value_error(std::size_t byte_length, std::string_view reason);
// RES_002 "{label} does not support param kind {Kind}".
AppError make_unsupported_param_kind_error(std::string_view provider_label, ParamKind kind);

}  // namespace quillmere
