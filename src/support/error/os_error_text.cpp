#include "support/error/os_error_text.h"

#include <fmt/format.h>

#include <cstring>

namespace quillmere {

std::string os_error_text(int error) {
  char buffer[256];
  // The GNU form answers a pointer that may or may not be the buffer; it is thread-safe either way.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, error);
}

}  // namespace quillmere
