#pragma once

#include <cstdint>
#include <string>

namespace quillmere {

// How far the installed version lags behind the newest release, as the maker's service says.
struct UpdatesBehind {
  std::string latest_version;
  std::string latest_pub_date;  // passed through unchecked
  std::int64_t versions_behind = 0;

  bool operator==(const UpdatesBehind&) const = default;
};

// Asks the maker's web service about a version. Safe from any thread. Every failure throws
// AppError UPD_001 with one context entry: "status" (the decimal status of an answer other than
// 200) or "detail" (the transport's or the reader's text).
class UpdatesClient {
 public:
  virtual ~UpdatesClient() = default;
  virtual UpdatesBehind get_behind(const std::string& current) = 0;
};

}  // namespace quillmere
