#pragma once

#include <string>
#include <string_view>

#include "domain/database/query_result.h"

namespace quillmere::testing {

// The text a result takes in its reply line, with the run's elapsed time fixed at 0 so the text
// is the same from run to run.
std::string result_reply_text(QueryResult result);

// Compares `text` with the file tests/fixtures/replies/<name>. Large replies are kept as their
// size and SHA-256 (`digest_only`). With QM_WRITE_GOLDEN=1 the file is written instead.
void expect_reply_golden(const std::string& name, std::string_view text, bool digest_only = false);

}  // namespace quillmere::testing
