#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillmere::testing {

// The local server's URL (QM_TEST_PG_URL) and CA file (QM_TEST_PG_CA), when set.
std::optional<std::string> pg_test_url();
std::optional<std::string> pg_test_ca();
// Under CI=true a missing server fails the test instead of skipping it.
bool ci_requires_servers();

}  // namespace quillmere::testing

// Skips (or, under CI, fails) the test when the local PostgreSQL is not configured.
#define QM_REQUIRE_PG_URL()                                                                   \
  do {                                                                                        \
    if (!::quillmere::testing::pg_test_url()) {                                               \
      if (::quillmere::testing::ci_requires_servers()) FAIL() << "QM_TEST_PG_URL is not set"; \
      GTEST_SKIP() << "QM_TEST_PG_URL is not set";                                            \
    }                                                                                         \
  } while (false)
