#pragma once

#include <cstdint>
#include <string>

namespace quillmere {

// Asks the user whether to trust an SSH server's host key that known_hosts does not hold.
// Thread-safe; blocks the calling thread until the user answers or the prompt gives up.
class HostKeyPrompter {
 public:
  virtual ~HostKeyPrompter() = default;
  // True only when the user trusted the key; false on a refusal, a timeout or when no one can be
  // asked. Never throws.
  virtual bool prompt(const std::string& host, std::uint16_t port, const std::string& fingerprint) = 0;
};

}  // namespace quillmere
