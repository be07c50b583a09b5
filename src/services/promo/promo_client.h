#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere {

// An offer that passed every check, ready to show.
struct Promo {
  std::string campaign_id;
  std::string headline;
  std::string cta_label;
  std::string url;           // exactly as the service sent it
  std::int64_t ends_at = 0;  // whole seconds since 1970-01-01T00:00:00Z

  bool operator==(const Promo&) const = default;
};

// Asks the maker's web service for the current offer. Never fails: nothing means no offer to
// show, whatever the reason. Safe from any thread.
class PromoClient {
 public:
  virtual ~PromoClient() = default;
  virtual std::optional<Promo> get_current() = 0;
};

}  // namespace quillmere
