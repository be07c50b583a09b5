/*
 * Reads the environment afresh on each call; only the exact value "true" in CI counts, so "1" or
 * "TRUE" does not.
 */
#include "support/test_servers.h"

#include <cstdlib>

namespace quillmere::testing {

std::optional<std::string> test_server_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

bool running_under_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

}  // namespace quillmere::testing
