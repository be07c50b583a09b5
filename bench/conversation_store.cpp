// Listing the assistant's stored conversations and one long history: every call prepares, reads all
// rows and maps them (blocks parsed by the strict reader), so the time should grow linearly.
#include "repositories/assistant/conversation_store.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace quillmere;

std::shared_ptr<Storage> filled_storage(int conversations, int messages) {
  auto storage = Storage::open(":memory:");
  const Storage::Lock db = storage->lock();
  db.execute_batch("BEGIN");
  const UtcDateTime start = UtcDateTime{} + std::chrono::seconds(1781782200);
  for (int i = 0; i < conversations; ++i) {
    Conversation c;
    c.id = std::make_shared<const std::string>("conversation-" + std::to_string(i));
    c.model = "model";
    c.title = "A question about table " + std::to_string(i);
    if (i % 2 == 0) c.connection_id = "c1";
    c.created_at = c.updated_at = start + std::chrono::seconds(i);
    create_conversation(db, c);
  }
  const auto owner = std::make_shared<const std::string>("conversation-0");
  for (int i = 0; i < messages; ++i) {
    ConversationMessage m;
    m.id = "message-" + std::to_string(i);
    m.conversation_id = owner;
    m.role = i % 2 == 0 ? MessageRole::User : MessageRole::Assistant;
    m.content = "Which orders shipped late last week?";
    if (i % 2 == 1) {
      m.blocks = std::vector<ContentBlock>{TextBlock{m.content},
                                           ToolUseBlock{"call-" + std::to_string(i), "execute_statement",
                                                        Json::parse(R"({"sql":"SELECT 1","limit":100})")}};
    }
    m.created_at = start + std::chrono::milliseconds(i);
    insert_message(db, m);
  }
  db.execute_batch("COMMIT");
  return storage;
}

void BM_ListConversations(benchmark::State& state) {
  const auto storage = filled_storage(static_cast<int>(state.range(0)), 0);
  for (auto _ : state) {
    const Storage::Lock db = storage->lock();
    benchmark::DoNotOptimize(list_conversations(db, std::string("c1"), std::nullopt));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListConversations)->Arg(10000);

void BM_ListHistory(benchmark::State& state) {
  const auto storage = filled_storage(1, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const Storage::Lock db = storage->lock();
    benchmark::DoNotOptimize(list_messages_by_conversation(db, "conversation-0"));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListHistory)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
