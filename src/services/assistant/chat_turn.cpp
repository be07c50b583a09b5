/*
 * Runs a chat turn from request to stored answer, in an order that matters. The stream is
 * registered first, since its token goes to both the tools and the model call. The conversation is
 * checked before the question is stored, so a rejected request adds no message. The question is
 * stored before the history is loaded and the model asked.
 */
#include "services/assistant/chat_turn.h"

#include "providers/database/runtime/connection_pool.h"
#include "services/assistant/turn_call.h"
#include "services/assistant/turn_events.h"
#include "services/assistant/turn_load.h"
#include "services/assistant/turn_registration.h"
#include "services/assistant/turn_store.h"
#include "services/database/database_service.h"

namespace quillmere {

AssistantChatResponse run_chat_turn(const ChatTurnServices& services, const ChatRequest& request) {
  const TurnRegistration registration(*services.streams, request.stream_id);
  const std::shared_ptr<AiProvider> client = services.client_for(request);
  Storage& storage = *services.storage;

  check_turn_conversation(storage, request);
  const TurnConversation conversation = turn_conversation(request);
  store_turn_question(storage, *services.clock, conversation, request);
  const std::vector<ConversationMessage> history =
      load_turn_history(storage, *services.clock, *conversation.id);

  const std::optional<TurnTools> tools =
      offered_turn_tools(services.database->pool(), request, *client, registration.token());
  const TurnEvents events(services.database->pool().emitter(), request.stream_id);
  TurnAnswer answer = call_turn_model(services, request, tools, client,
                                      turn_messages(request, tools, history), registration.token(), events);

  // Copied out before `answer` is moved into the store call, because the done event and the
  // response still need the usage afterwards.
  const std::optional<TokenUsage> usage = answer.usage;
  const std::optional<StopReason> stop_reason = answer.stop_reason;
  const ConversationMessage stored =
      store_turn_answer(storage, *services.clock, conversation, request, std::move(answer));
  // Sent after storing, because it carries the stored answer's id; if storing throws, no done
  // event is sent.
  events.emit(stream_event::Done{stored.id, usage, stop_reason});
  return AssistantChatResponse{*conversation.id, stored.id, stored.content, request.model, usage};
}

}  // namespace quillmere
