#include "services/assistant/tool_call_race.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "providers/database/runtime/cancel_token.h"
#include "services/assistant/tools/tool_context.h"
#include "support/error/app_error.h"
#include "support/runtime/detached_threads.h"

namespace quillmere {
namespace {

// How long a tool has to come back by itself once the turn's cancel fired: a statement the cancel
// reaches ends within this (its connection is broken half a second after the cancel, see
// ToolTimeLimitWatch), so the turn answers what became of it; a read the cancel cannot reach is
// left after it, and the turn still ends within a second of its cancel.
constexpr std::chrono::milliseconds kCancelGrace{800};

// Shared by the caller, the tool's thread and the token's callback, any of which may be last.
struct PendingCall {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<ToolOutcome> outcome;  // guarded by mutex

  void wake() {
    std::lock_guard lock(mutex);
    changed.notify_all();
  }
};

ToolOutcome cancelled_outcome() {
  const AppError cancelled = AppError::from_kind(AppErrorKind::QUERY_002);
  return tool_failure("[" + cancelled.code() + "]: " + cancelled.message());
}

}  // namespace

ToolOutcome run_tool_until_cancelled(std::shared_ptr<const AssistantTool> tool, Json input,
                                     std::shared_ptr<const ToolContext> context, const CancelToken& token) {
  auto pending = std::make_shared<PendingCall>();
  start_detached_thread(
      [tool = std::move(tool), input = std::move(input), context = std::move(context), pending] {
        ToolOutcome outcome = tool->execute(input, *context);
        std::lock_guard lock(pending->mutex);
        pending->outcome = std::move(outcome);
        pending->changed.notify_all();
      });
  token.on_fire([pending] { pending->wake(); });
  std::unique_lock lock(pending->mutex);
  pending->changed.wait(lock, [&] { return pending->outcome || token.fired(); });
  if (!pending->outcome)
    pending->changed.wait_for(lock, kCancelGrace, [&] { return pending->outcome.has_value(); });
  // A tool that came back keeps its own answer, a cancelled one included.
  if (pending->outcome) return std::move(*pending->outcome);
  return cancelled_outcome();
}

}  // namespace quillmere
