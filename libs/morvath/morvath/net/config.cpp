/*
 * Fills in defaults for the host and port left out of a configuration, and words time limits for
 * messages.
 */
#include "morvath/net/config.h"

#include <fmt/format.h>

namespace morvath {

std::string TdsClientConfig::host_or_default() const {
  return !host || *host == "." ? std::string("localhost") : *host;
}

std::string TdsClientConfig::address() const {
  // An explicit port wins even beside an instance name.
  uint16_t p = port ? *port : instance_name ? 1434 : 1433;
  return fmt::format("{}:{}", host_or_default(), p);
}

std::string tds_duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

}  // namespace morvath
