#pragma once

#include <string>

#include "support/time/utc_datetime.h"

namespace quillmere {

// A global label with a colour that connections refer to by id (their `tags` column).
struct ConnectionTag {
  std::string id;
  std::string label;
  std::string color;
  UtcDateTime created_at{};
  UtcDateTime updated_at{};

  bool operator==(const ConnectionTag&) const = default;
};

// The argument of tag create and update; both texts are stored as given, empty ones included.
struct ConnectionTagFormData {
  std::string label;
  std::string color;
};

}  // namespace quillmere
