#include "services/assistant/chat_turn.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "domain/database/database_kind.h"
#include "domain/database/database_type_alias.h"
#include "providers/database/runtime/cancel_token.h"
#include "providers/database/runtime/clock.h"
#include "providers/database/runtime/connection_pool.h"
#include "repositories/assistant/conversation_store.h"
#include "repositories/connections/connection_rows.h"
#include "repositories/settings/settings_lookup.h"
#include "repositories/sqlite/storage.h"
#include "repositories/sqlite/transaction.h"
#include "services/assistant/assistant_debug.h"
#include "services/assistant/chat_errors.h"
#include "services/assistant/chat_history.h"
#include "services/assistant/chat_prompt.h"
#include "services/assistant/conversation_title.h"
#include "services/assistant/loop_runner.h"
#include "services/assistant/provider_streamer.h"
#include "services/assistant/stream_registry.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_registry.h"
#include "services/assistant/turn_events.h"
#include "services/database/connection_db_type_name.h"
#include "services/database/database_service.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error_format.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {
namespace {

// The turn's entry in the stream registry, for as long as the turn runs however it ends. It is
// removed only while it still holds this turn's token: a later turn that reused the stream id
// keeps its entry and stays cancellable.
class StreamRegistration {
 public:
  StreamRegistration(StreamRegistry& registry, std::string stream_id)
      : registry_(registry), stream_id_(std::move(stream_id)) {
    registry_.add(stream_id_, token_);
  }
  ~StreamRegistration() { registry_.remove(stream_id_, token_); }
  StreamRegistration(const StreamRegistration&) = delete;
  StreamRegistration& operator=(const StreamRegistration&) = delete;

  const CancelToken& token() const { return token_; }

 private:
  StreamRegistry& registry_;
  std::string stream_id_;
  CancelToken token_;
};

bool both_differ(const std::optional<std::string>& stored, const std::optional<std::string>& requested) {
  return stored && requested && *stored != *requested;
}

void check_scope(const Conversation& conversation, const ChatRequest& request) {
  if (both_differ(conversation.connection_id, request.connection_id)) {
    throw conversation_connection_scope_error(*conversation.id, *conversation.connection_id,
                                              *request.connection_id);
  }
  if (both_differ(conversation.database, request.database)) {
    throw conversation_database_scope_error(*conversation.id, *conversation.database, *request.database);
  }
}

ConversationMessage new_message(const SharedText& conversation_id, MessageRole role, std::string content,
                                std::optional<std::vector<ContentBlock>> blocks, UtcDateTime now) {
  ConversationMessage message;
  message.id = random_uuid_v4();
  message.conversation_id = conversation_id;
  message.role = role;
  message.content = std::move(content);
  message.blocks = std::move(blocks);
  message.created_at = now;
  return message;
}

// The database of the stored connection's configuration, read without opening its secrets (the
// turn needs nothing else of it); none for a missing row, no database or a read failure.
std::optional<std::string> stored_connection_database(Storage& storage, const std::string& connection_id) {
  try {
    const Storage::Lock db = storage.lock();
    Statement by_id = db.prepare(fmt::format("SELECT {} FROM connections WHERE id = ?1", kConnectionColumns));
    return query_connection_row(by_id, connection_id).config.database;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The tools' database: the request's when it is not blank, else the connection's own.
std::optional<std::string> tool_database(Storage& storage, const ChatRequest& request) {
  if (request.database && !trim_unicode_whitespace(*request.database).empty()) return request.database;
  return stored_connection_database(storage, *request.connection_id);
}

// The time limit of each tool statement: the setting "assistant.tool_statement_timeout_seconds"
// when it is a positive whole number, else 30 s.
std::chrono::milliseconds tool_time_limit(Storage& storage) {
  constexpr std::uint64_t kDefaultSeconds = 30;
  constexpr std::uint64_t kMaxSeconds = 86400;
  std::uint64_t seconds = kDefaultSeconds;
  try {
    if (auto setting = settings_get_value(storage, "assistant.tool_statement_timeout_seconds")) {
      const std::optional<std::uint64_t> value = setting_as_unsigned(setting->value);
      if (value && *value > 0) seconds = std::min(*value, kMaxSeconds);
    }
  } catch (const AppError&) {
    // The application database failed: the default holds.
  }
  return std::chrono::seconds(seconds);
}

DatabaseType connection_kind(ConnectionPool& pool, const std::string& connection_id) {
  const std::string name = connection_db_type_name(pool, connection_id);
  const std::optional<DatabaseType> kind = database_type_from_alias(name);
  if (!kind) throw unknown_connection_kind_error(name);
  return *kind;
}

// Steps of the turn that touch the application database: each holds the lock only for itself.
struct TurnStore {
  Storage& storage;
  const Clock& clock;

  std::optional<Conversation> conversation(const std::string& id) const {
    const Storage::Lock db = storage.lock();
    return get_conversation(db, id);
  }

  void store_question(const SharedText& conversation_id, bool create, const ChatRequest& request) const {
    const Storage::Lock db = storage.lock();
    Transaction tx(db, TransactionMode::Immediate);
    if (create) {
      Conversation c;
      c.id = conversation_id;
      c.provider_type = request.provider_type;
      c.model = request.model;
      c.title = make_conversation_title(request.message);
      c.connection_id = request.connection_id;
      c.database = request.database;
      c.created_at = clock.now();
      c.updated_at = clock.now();
      create_conversation(db, c);
    }
    insert_message(
        db, new_message(conversation_id, MessageRole::User, request.message, std::nullopt, clock.now()));
    tx.commit();
  }

  std::vector<ConversationMessage> history(const std::string& conversation_id) const {
    std::vector<ConversationMessage> stored;
    {
      const Storage::Lock db = storage.lock();
      stored = list_messages_by_conversation(db, conversation_id);
    }
    return synthesize_orphan_results(stored, clock.now());
  }

  ConversationMessage store_answer(const SharedText& conversation_id, bool created,
                                   const ChatRequest& request, TurnAnswer answer) const {
    std::optional<std::vector<ContentBlock>> blocks;
    std::string content = std::move(answer.text);
    if (!answer.blocks.empty()) {
      content = chat_message_from_blocks("assistant", answer.blocks).content;
      blocks = std::move(answer.blocks);
    }
    ConversationMessage message = new_message(conversation_id, MessageRole::Assistant, std::move(content),
                                              std::move(blocks), clock.now());
    const Storage::Lock db = storage.lock();
    Transaction tx(db, TransactionMode::Immediate);
    insert_message(db, message);
    touch_conversation(db, *conversation_id);
    if (created) set_conversation_title(db, *conversation_id, make_conversation_title(request.message));
    tx.commit();
    return message;
  }
};

// Set when the turn offers tools: the connection's kind and what the provider is offered.
struct ToolMode {
  DatabaseType kind;
  std::vector<ToolDefinition> definitions;
};

TurnAnswer answer_with_tools(const ChatTurnServices& services, const ChatRequest& request,
                             const ToolMode& mode, std::shared_ptr<AiProvider> client,
                             std::vector<ChatMessage> messages, const CancelToken& token,
                             const TurnEvents& events) {
  const std::shared_ptr<const ToolContext> context = tool_context_new(
      *request.connection_id, tool_database(*services.storage, request), mode.kind, services.database,
      services.schemas, ToolRunControl{{std::nullopt, tool_time_limit(*services.storage)}, token});
  const ToolRegistry dispatch = assistant_tool_registry(mode.kind);
  const ProviderStreamer streamer(std::move(client), request.model, request.max_tokens);
  return run_tool_loop(streamer, std::move(messages), mode.definitions, dispatch, *context, token, events);
}

}  // namespace

AssistantChatResponse run_chat_turn(const ChatTurnServices& services, const ChatRequest& request) {
  const StreamRegistration registration(*services.streams, request.stream_id);
  const std::shared_ptr<AiProvider> client = services.client_for(request);
  const TurnStore store{*services.storage, *services.clock};

  const bool created = !request.conversation_id;
  const SharedText conversation_id = std::make_shared<const std::string>(
      request.conversation_id ? *request.conversation_id : random_uuid_v4());
  if (request.conversation_id) {
    // Refused before anything is stored or sent.
    const std::optional<Conversation> stored = store.conversation(*conversation_id);
    if (!stored) throw conversation_not_found_error(*conversation_id);
    check_scope(*stored, request);
  }
  store.store_question(conversation_id, created, request);
  std::vector<ConversationMessage> history = store.history(*conversation_id);

  std::optional<ToolMode> tools;
  if (request.connection_id && client->supports_tools()) {
    const DatabaseType kind = connection_kind(services.database->pool(), *request.connection_id);
    tools = ToolMode{kind, assistant_tool_registry(kind).definitions()};
    if (assistant_debug_enabled()) {
      std::vector<std::string> names;
      for (const ToolDefinition& d : tools->definitions) names.push_back(d.name);
      assistant_debug("tools offered", fmt::format("{}", fmt::join(names, ", ")));
    }
  }

  std::vector<ChatMessage> messages;
  messages.push_back({"system",
                      build_system_prompt(tools ? &database_kind_descriptor(tools->kind) : nullptr,
                                          request.context, request.system_prompt),
                      std::nullopt});
  for (ChatMessage& m : history_to_chat_messages(history)) messages.push_back(std::move(m));

  const TurnEvents events(services.database->pool().emitter(), request.stream_id);
  TurnAnswer answer;
  try {
    answer = tools ? answer_with_tools(services, request, *tools, client, std::move(messages),
                                       registration.token(), events)
                   : run_single_call(*client, std::move(messages), request.model, request.max_tokens,
                                     registration.token(), events);
  } catch (const AppError& error) {
    events.emit(stream_event::Error{app_error_fmt(error)});
    throw;
  }

  const std::optional<TokenUsage> usage = answer.usage;
  const std::optional<StopReason> stop_reason = answer.stop_reason;
  const ConversationMessage stored = store.store_answer(conversation_id, created, request, std::move(answer));
  events.emit(stream_event::Done{stored.id, usage, stop_reason});
  return AssistantChatResponse{*conversation_id, stored.id, stored.content, request.model, usage};
}

}  // namespace quillmere
