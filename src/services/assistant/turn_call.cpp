/*
 * Builds what the model is sent and chooses how it is asked. Give both functions the same `tools`:
 * in turn_messages it puts the database notes into the system prompt, in call_turn_model it
 * selects the tool loop, so a mismatch would describe tools the call does not offer, or the
 * reverse.
 */
#include "services/assistant/turn_call.h"

#include "domain/database/database_kind.h"
#include "services/assistant/chat_history.h"
#include "services/assistant/chat_prompt.h"
#include "services/assistant/loop_runner.h"
#include "services/assistant/turn_events.h"
#include "support/error/app_error_format.h"

namespace quillmere {

std::vector<ChatMessage> turn_messages(const ChatRequest& request, const std::optional<TurnTools>& tools,
                                       const std::vector<ConversationMessage>& history) {
  std::vector<ChatMessage> messages;
  messages.push_back({"system",
                      build_system_prompt(tools ? &database_kind_descriptor(tools->kind) : nullptr,
                                          request.context, request.system_prompt),
                      std::nullopt});
  for (ChatMessage& m : history_to_chat_messages(history)) messages.push_back(std::move(m));
  return messages;
}

TurnAnswer call_turn_model(const ChatTurnServices& services, const ChatRequest& request,
                           const std::optional<TurnTools>& tools, std::shared_ptr<AiProvider> client,
                           std::vector<ChatMessage> messages, const CancelToken& token,
                           const TurnEvents& events) {
  try {
    // The tool loop takes over a share of the client; the single call only borrows it, kept alive
    // by the `client` parameter until the answer is returned.
    if (tools)
      return answer_with_tools(services, request, *tools, std::move(client), std::move(messages), token,
                               events);
    return run_single_call(*client, std::move(messages), request.model, request.max_tokens, token, events);
  } catch (const AppError& error) {
    // Covers AppError alone: an exception of another type leaves without an event from here. The
    // bare rethrow keeps the error's own type for the caller.
    events.emit(stream_event::Error{app_error_fmt(error)});
    throw;
  }
}

}  // namespace quillmere
