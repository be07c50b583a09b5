/*
 * Calls the assistant's conversation and stream commands by name through an in-process app and
 * checks the JSON that comes back. The fixture seeds two conversations and two messages straight
 * into an in-memory database, so the listing and deletion tests compare replies with known rows.
 * The cancel test works on the service's stream registry instead: it registers tokens directly and
 * watches whether the command fires them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "repositories/assistant/conversation_store.h"
#include "services/assistant/assistant_service.h"
#include "services/services.h"
#include "support/in_process_app.h"
#include "support/manual_clock.h"

namespace quillmere::testing {
namespace {

// The conversation and stream commands as the front end calls them.
class ConversationCommandsTest : public ::testing::Test {
 protected:
  ConversationCommandsTest() {
    services_->storage = Storage::open(":memory:");
    // The manual clock and the empty wait callback keep real time out of the service.
    services_->assistant = std::make_shared<AssistantService>(
        services_->storage, nullptr, AiEndpoints{}, std::make_shared<ManualClock>(UtcDateTime{}),
        [](std::chrono::seconds, const CancelToken&) {}, nullptr, nullptr, nullptr);
    // The fixture keeps its own pointer to the same Services, so a stream registered through
    // services_ is one the cancel command can find.
    app_.handle().manage(services_);
    const Storage::Lock db = services_->storage->lock();
    db.execute_batch(
        "INSERT INTO ai_conversations (id, provider_type, model, title, connection_id, database, created_at, "
        "updated_at) VALUES "
        "('bound', 'openai', 'gpt', 'Bound', 'c1', 'd1', '2026-06-18 11:30:00.250+00:00', "
        "'2026-06-18 11:31:00+00:00'),"
        "('free', 'ollama', 'llama', 'Free', NULL, NULL, '2026-06-18 11:30:00+00:00', '2026-06-18 11:30:00');"
        "INSERT INTO ai_messages (id, conversation_id, role, content, content_blocks, created_at) VALUES "
        "('m1', 'bound', 'user', 'hi', NULL, '2026-06-18 11:30:00+00:00'),"
        "('m2', 'bound', 'assistant', 'yo', '[{\"kind\":\"text\",\"text\":\"yo\"}]', '2026-06-18 "
        "11:30:01+00:00');");
  }

  std::shared_ptr<services::Services> services_ = std::make_shared<services::Services>();
  InProcessApp app_;
};

TEST_F(ConversationCommandsTest, ListsConversationsInWireForm) {
  const Answer all = app_.invoke("assistant_conversations_list", Json::object());
  ASSERT_TRUE(all.ok) << all.value.dump();
  // Comparing dumped text pins key order and the treatment of nulls: 'free' has no connection_id
  // or database key at all. Times come out in the Z form, keeping a fraction if there is one
  // (11:30:00.250Z), and the updated_at stored without an offset is read as UTC.
  EXPECT_EQ(all.value.dump(),
            R"([{"id":"bound","provider_type":"openai","model":"gpt","title":"Bound","connection_id":"c1",)"
            R"("database":"d1","created_at":"2026-06-18T11:30:00.250Z","updated_at":"2026-06-18T11:31:00Z"},)"
            R"({"id":"free","provider_type":"ollama","model":"llama","title":"Free",)"
            R"("created_at":"2026-06-18T11:30:00Z","updated_at":"2026-06-18T11:30:00Z"}])");
  // A null connectionId counts as no filter, and the database is then ignored, so even the unknown
  // "zz" returns both rows.
  EXPECT_EQ(
      app_.invoke("assistant_conversations_list", {{"connectionId", nullptr}, {"database", "zz"}}).value,
      all.value);
  // 'free' has no connection and so matches any connection asked for; 'bound' belongs to c1 and
  // drops out.
  const Answer other = app_.invoke("assistant_conversations_list", {{"connectionId", "c2"}});
  ASSERT_EQ(other.value.size(), 1u);
  EXPECT_EQ(other.value[0]["id"], "free");

  const Answer wrong = app_.invoke("assistant_conversations_list", {{"connectionId", 7}});
  EXPECT_FALSE(wrong.ok);
}

TEST_F(ConversationCommandsTest, ListsMessagesAndDeletesWithThem) {
  const Answer list = app_.invoke("assistant_conversations_messages_list", {{"conversationId", "bound"}});
  ASSERT_TRUE(list.ok) << list.value.dump();
  // Unlike the optional keys of a conversation, a message without blocks keeps the key and carries
  // an explicit null.
  EXPECT_EQ(list.value.dump(),
            R"([{"id":"m1","conversation_id":"bound","role":"user","content":"hi","blocks":null,)"
            R"("created_at":"2026-06-18T11:30:00Z"},{"id":"m2","conversation_id":"bound","role":"assistant",)"
            R"("content":"yo","blocks":[{"kind":"text","text":"yo"}],"created_at":"2026-06-18T11:30:01Z"}])");

  // The id is required, but deleting an id that does not exist still succeeds, as the "nope" call
  // below shows.
  EXPECT_FALSE(app_.invoke("assistant_conversations_delete", Json::object()).ok);
  const Answer deleted = app_.invoke("assistant_conversations_delete", {{"conversationId", "bound"}});
  ASSERT_TRUE(deleted.ok) << deleted.value.dump();
  EXPECT_TRUE(deleted.value.is_null());
  EXPECT_TRUE(app_.invoke("assistant_conversations_delete", {{"conversationId", "nope"}}).ok);
  EXPECT_EQ(app_.invoke("assistant_conversations_messages_list", {{"conversationId", "bound"}}).value,
            Json::array());
  // 'free' is the one conversation left.
  EXPECT_EQ(app_.invoke("assistant_conversations_list", Json::object()).value.size(), 1u);
}

TEST_F(ConversationCommandsTest, CancelFiresOnlyARegisteredStream) {
  // An unknown stream is answered with false, not an error; a missing streamId is an error.
  EXPECT_EQ(app_.invoke("assistant_streams_cancel", {{"streamId", "s1"}}).value, false);
  EXPECT_FALSE(app_.invoke("assistant_streams_cancel", Json::object()).ok);

  StreamRegistry& streams = services_->assistant->streams();
  const CancelToken first;
  streams.add("s1", first);
  EXPECT_EQ(app_.invoke("assistant_streams_cancel", {{"streamId", "s1"}}).value, true);
  // A fired token stays registered until it is removed, so cancelling again still answers true.
  EXPECT_EQ(app_.invoke("assistant_streams_cancel", {{"streamId", "s1"}}).value, true);
  EXPECT_TRUE(first.fired());

  // A second turn under the same id: the first one's removal leaves it registered.
  const CancelToken second;
  streams.add("s1", second);
  // Removal needs the matching token as well as the id. Otherwise a first turn that finishes late
  // would unregister the second, which could then no longer be cancelled.
  streams.remove("s1", first);
  EXPECT_EQ(app_.invoke("assistant_streams_cancel", {{"streamId", "s1"}}).value, true);
  EXPECT_TRUE(second.fired());
  streams.remove("s1", second);
  EXPECT_EQ(app_.invoke("assistant_streams_cancel", {{"streamId", "s1"}}).value, false);
}

}  // namespace
}  // namespace quillmere::testing
