#include "support/time/utc_time.h"

#include <date/date.h>

namespace quillmere {

std::string format_utc_time(UtcTime time) {
  return date::format("%FT%TZ", std::chrono::floor<std::chrono::microseconds>(time));
}

}  // namespace quillmere
