#pragma once

#include <optional>
#include <string>

namespace quillmere::testing {

// The value of a QM_TEST_* variable naming a local test server, or nothing when it is unset or
// empty. Suites skip without it, except under CI=true, where a missing server is a failure.
std::optional<std::string> test_server_variable(const char* name);
bool running_under_ci();

}  // namespace quillmere::testing

// Skips the test (or fails it under CI) when the variable is missing; otherwise stores its value.
#define QM_REQUIRE_TEST_SERVER(target, name)                                      \
  do {                                                                            \
    auto qm_value_ = ::quillmere::testing::test_server_variable(name);            \
    if (!qm_value_) {                                                             \
      if (::quillmere::testing::running_under_ci()) FAIL() << name " is not set"; \
      GTEST_SKIP() << name " is not set";                                         \
    }                                                                             \
    target = *qm_value_;                                                          \
  } while (false)
