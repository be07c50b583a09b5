#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "providers/database/runtime/query_tracker.h"

namespace quillmere {

class Runtime;
class Timer;

// One pass: cancels, one after the other, every query that started more than `limit` ago and is
// not cancelled yet (reason "auto-timeout"), firing each one's done token after its provider
// cancel. Outcomes are discarded; a query whose cancel failed stays marked and is not picked again.
// Answers how many queries it cancelled.
std::size_t query_auto_timeout_pass(QueryTracker& tracker, std::chrono::seconds limit);

// Runs the pass at once and then every `interval`, for as long as the runtime runs.
std::shared_ptr<Timer> query_auto_timeout_task(std::shared_ptr<QueryTracker> tracker, Runtime& runtime,
                                               std::chrono::seconds interval, std::chrono::seconds limit);

}  // namespace quillmere
