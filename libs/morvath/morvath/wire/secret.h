#pragma once

#include <cstddef>
#include <string>

namespace morvath {

// Overwrites a text that held a secret (a password) with zeros, its whole buffer (for a short text
// the object's inline one), and empties it: what is freed afterwards keeps no copy. The writes go
// through a volatile pointer, so they are not dropped as dead stores.
inline void tds_wipe_secret(std::string& text) noexcept {
  volatile char* bytes = text.data();
  const std::size_t size = text.capacity() + 1;
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
  text.clear();
}

}  // namespace morvath
