#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "support/error/app_error.h"
#include "support/error/error_kinds.h"

namespace quillmere::testing {

// Runs `call`, expects it to throw an AppError of `kind` with exactly `message`, and hands the
// error back for further checks (none when the expectation failed).
inline std::optional<AppError> expect_app_error(const std::function<void()>& call, AppErrorKind kind,
                                                const std::string& message) {
  try {
    call();
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(kind)) << error.code() << ": " << error.message();
    EXPECT_EQ(error.message(), message);
    return error;
  }
  ADD_FAILURE() << "expected " << error_kind_code(kind) << ", nothing was thrown";
  return std::nullopt;
}

}  // namespace quillmere::testing
