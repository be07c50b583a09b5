/*
 * Builds the errors for parameters that cannot be bound; the functions return the error and leave
 * throwing it to the caller.
 */
#include "domain/database/param_errors.h"

#include <fmt/format.h>

namespace quillmere {

// The message gives the length of the value in bytes and not the value itself, so the reason
// passed in should not quote it either if the content is to stay out of error texts.
AppError invalid_param_value_error(std::string_view type_word, std::size_t byte_length,
                                   std::string_view reason) {
  return AppError(AppErrorKind::VALID_001,
                  fmt::format("Invalid {} value (byte length: {}): {}", type_word, byte_length, reason));
}

AppError invalid_decimal_error(std::size_t byte_length, std::string_view reason) {
  return invalid_param_value_error("decimal", byte_length, reason);
}

AppError invalid_date_value_error(std::size_t byte_length, std::string_view reason) {
  return invalid_param_value_error("date", byte_length, reason);
}

AppError make_unsupported_param_kind_error(std::string_view provider_label, ParamKind kind) {
  return AppError(AppErrorKind::RES_002, fmt::format("{} does not support param kind {}", provider_label,
                                                     param_kind_display_name(kind)));
}

}  // namespace quillmere
