#pragma once

#include <cstdint>

namespace quillmere {

// Whether a statement may be wrapped for paging.
enum class PagingEligibility : std::uint8_t {
  Eligible = 0,  // one plain query that may be wrapped
  NotPageable = 1,
  HasOwnLimit = 2,  // it already limits its own rows
};

}  // namespace quillmere
