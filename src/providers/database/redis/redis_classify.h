#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/database/paging_eligibility.h"
#include "support/sql/statement_classification.h"

namespace quillmere {

// What a console line does, by its command word (and, for the container commands ACL, CLIENT,
// CLUSTER, CONFIG, MEMORY and SLOWLOG, its subcommand). Unknown words are (false, unknown).
StatementClassification classify_redis_command(std::string_view line);
// The same for a command already split into its words.
StatementClassification classify_redis_words(const std::vector<std::string>& words);

// Eligible for the full-range LRANGE, ZRANGE and ZREVRANGE (is_full_range_command), not pageable for the
// commands that answer whole collections, already limited for every other line.
PagingEligibility redis_paging_eligibility(std::string_view line);

}  // namespace quillmere
