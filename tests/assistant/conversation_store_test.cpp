/*
 * Exercises the conversation store against an in-memory database: listing with filters, reading,
 * renaming, deleting, and turning stored message rows into typed blocks and back. Rows go in
 * either through the store's own functions or as raw SQL, the latter to plant values the store has
 * to normalise or refuse. The fixture helpers each take the storage lock for their own duration,
 * so tests that lock directly do so in a scope that ends before the next helper call.
 */
#include "repositories/assistant/conversation_store.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "repositories/assistant/content_blocks_json.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

using testing::expect_app_error;

class ConversationStoreTest : public ::testing::Test {
 protected:
  // A conversation row written as the store writes it; `minute` orders updated_at.
  void add_conversation(const std::string& id, std::optional<std::string> connection,
                        std::optional<std::string> database, int minute) {
    Conversation c;
    c.id = std::make_shared<const std::string>(id);
    // Provider and model are the same in each row, so list order and filtering depend on the ids,
    // connection, database and minute alone.
    c.provider_type = AiProviderType::Anthropic;
    c.model = "m";
    c.title = "t " + id;
    c.connection_id = std::move(connection);
    c.database = std::move(database);
    c.created_at = UtcDateTime{} + std::chrono::seconds(1781782200);
    c.updated_at = c.created_at + std::chrono::minutes(minute);
    const Storage::Lock db = storage_->lock();
    create_conversation(db, c);
  }

  // Bypasses insert_message so that a test can store any text as role, blocks or time, including
  // text the store cannot read back. Without blocks the column is NULL, which is not the same as
  // the text "[]".
  void add_raw_message(const std::string& id, const std::string& conversation, const std::string& role,
                       std::optional<std::string> blocks,
                       const std::string& created_at = "2026-06-18 11:30:00+00:00") {
    const Storage::Lock db = storage_->lock();
    db.prepare(
          "INSERT INTO ai_messages (id, conversation_id, role, content, content_blocks, created_at) "
          "VALUES (?1, ?2, ?3, 'text', ?4, ?5)")
        .bind(1, id)
        .bind(2, conversation)
        .bind(3, role)
        .bind_optional(4, blocks)
        .bind(5, created_at)
        .run();
  }

  // Returns just the ids, in the order the store lists them, so one comparison checks both the
  // filter and the sorting.
  std::vector<std::string> listed(std::optional<std::string> connection,
                                  std::optional<std::string> database) {
    const Storage::Lock db = storage_->lock();
    std::vector<std::string> ids;
    for (const auto& c : list_conversations(db, connection, database)) ids.push_back(*c.id);
    return ids;
  }

  std::vector<ConversationMessage> messages(const std::string& conversation) {
    const Storage::Lock db = storage_->lock();
    return list_messages_by_conversation(db, conversation);
  }

  // Each test gets a fresh fixture and with it an empty database of its own.
  std::shared_ptr<Storage> storage_ = Storage::open(":memory:");
};

TEST_F(ConversationStoreTest, FiltersByConnectionAndDatabaseNewestFirst) {
  add_conversation("c1-any", "c1", std::nullopt, 1);
  add_conversation("c1-d1", "c1", "d1", 2);
  add_conversation("c1-d2", "c1", "d2", 3);
  add_conversation("c2-d1", "c2", "d1", 4);
  add_conversation("none", std::nullopt, std::nullopt, 5);
  add_conversation("none-d2", std::nullopt, "d2", 6);

  struct Case {
    std::optional<std::string> connection, database;
    std::vector<std::string> ids;
  };
  // A NULL column in a row matches any value asked for, and a database filter counts only together
  // with a connection. For c1 / d1, "c1-any" and "none" match through their NULLs, while "c1-d2"
  // and "none-d2" fail on the database. An empty string is a real value, not a missing filter: ""
  // / "" leaves only "none", since the other rows name a connection or a database that differs
  // from it.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {"none-d2", "none", "c2-d1", "c1-d2", "c1-d1", "c1-any"}},
      {std::nullopt, "d1", {"none-d2", "none", "c2-d1", "c1-d2", "c1-d1", "c1-any"}},
      {"c1", std::nullopt, {"none-d2", "none", "c1-d2", "c1-d1", "c1-any"}},
      {"c1", "d1", {"none", "c1-d1", "c1-any"}},
      {"", "", {"none"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listed(c.connection, c.database), c.ids)
        << c.connection.value_or("(none)") << " / " << c.database.value_or("(none)");
  }
}

TEST_F(ConversationStoreTest, ConversationReadsBackAsWritten) {
  add_conversation("a", std::nullopt, "d", 0);
  // Taken after add_conversation has released its own lock; from here on the test calls the store
  // functions directly under this one.
  const Storage::Lock db = storage_->lock();
  const auto c = get_conversation(db, "a");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->provider_type, AiProviderType::Anthropic);
  EXPECT_EQ(c->title, "t a");
  EXPECT_FALSE(c->connection_id);
  EXPECT_EQ(c->database, "d");
  EXPECT_EQ(c->created_at, UtcDateTime{} + std::chrono::seconds(1781782200));
  // A missing id gives an empty result rather than an error.
  EXPECT_FALSE(get_conversation(db, "missing"));

  set_conversation_title(db, "a", "renamed");
  // Touching an id that does not exist must pass without throwing.
  touch_conversation(db, "unknown");
  EXPECT_EQ(get_conversation(db, "a")->title, "renamed");
}

TEST_F(ConversationStoreTest, UnknownProviderTypeFailsTheList) {
  add_conversation("a", std::nullopt, std::nullopt, 0);
  {
    const Storage::Lock db = storage_->lock();
    // The stored names are matched exactly, so "OpenAI" is unknown although "openai" is a valid
    // provider. The list throws instead of skipping the row.
    db.execute_batch("UPDATE ai_conversations SET provider_type = 'OpenAI'");
  }
  expect_app_error([&] { listed(std::nullopt, std::nullopt); }, AppErrorKind::RES_007,
                   "Unknown provider type: OpenAI");
}

TEST_F(ConversationStoreTest, MessagesKeepBlocksNullOrEmptyAndComeBackCanonical) {
  add_conversation("a", std::nullopt, std::nullopt, 0);
  add_raw_message("m1", "a", "user", std::nullopt, "2026-06-18 11:30:00+00:00");
  add_raw_message("m2", "a", "assistant", "[]", "2026-06-18 11:30:01+00:00");
  // Hand-written JSON that is valid but not canonical: blanks around the array, unknown keys
  // ("extra", "x"), keys out of order and an escaped letter. Its created_at also lacks an offset.
  add_raw_message(
      "m3", "a", "assistant",
      R"( [{"extra":1,"tool_use":{"name":"n","input":null,"id":"i","x":2},"kind":"tool_use"},)"
      R"({"kind":"tool_result","tool_result":{"is_error":false,"tool_use_id":"i",)"
      R"("content":{"json":{"b":1,"a":[]},"kind":"json"}}},{"kind":"text","text":"\u00e9\"\n"}] )",
      "2026-06-18 11:30:02");

  const auto list = messages("a");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "m1");
  // A NULL column reads as no blocks, while "[]" reads as blocks that are present and empty; the
  // two must stay distinct.
  EXPECT_FALSE(list[0].blocks);
  ASSERT_TRUE(list[1].blocks);
  EXPECT_TRUE(list[1].blocks->empty());
  ASSERT_TRUE(list[2].blocks);
  EXPECT_EQ(
      write_content_blocks_json(*list[2].blocks),
      "[{\"kind\":\"tool_use\",\"tool_use\":{\"id\":\"i\",\"name\":\"n\",\"input\":null}},"
      "{\"kind\":\"tool_result\",\"tool_result\":{\"tool_use_id\":\"i\",\"content\":{\"kind\":\"json\","
      "\"json\":{\"b\":1,\"a\":[]}},\"is_error\":false}},{\"kind\":\"text\",\"text\":\"\xC3\xA9\\\"\\n\"}]");
  EXPECT_EQ(*list[2].conversation_id, "a");
}

TEST_F(ConversationStoreTest, UnreadableBlocksOrRoleFailTheWholeList) {
  add_conversation("a", std::nullopt, std::nullopt, 0);
  add_raw_message("good", "a", "user", "[]");
  // In order: empty text, an object where an array is needed, an unknown kind, a tool_result
  // without is_error, a repeated key, a payload of the wrong type, a missing payload, and a second
  // value after the array.
  const std::vector<std::string> bad = {
      "",
      "{}",
      R"([{"kind":"image","image":"x"}])",
      R"([{"kind":"tool_result","tool_result":{"tool_use_id":"i","content":{"kind":"text","text":""}}}])",
      R"([{"kind":"text","text":"a","text":"b"}])",
      R"([{"kind":"text","text":1}])",
      R"([{"kind":"text"}])",
      R"([] [])",
  };
  for (const auto& text : bad) {
    {
      const Storage::Lock db = storage_->lock();
      // Clears the row of the previous round, so each failure comes from the text under test. The
      // readable "good" row stays, which shows that one bad row fails the whole list.
      db.execute_batch("DELETE FROM ai_messages WHERE id = 'bad'");
    }
    add_raw_message("bad", "a", "assistant", text, "2026-06-18 11:31:00+00:00");
    try {
      messages("a");
      ADD_FAILURE() << "accepted: " << text;
    } catch (const AppError& e) {
      EXPECT_TRUE(e.is(AppErrorKind::RES_007)) << text;
      // rfind from position 0 can match only at the start, so this is a prefix test. The next
      // check asks for some detail after the prefix without fixing its wording.
      EXPECT_EQ(e.message().rfind("Failed to parse content_blocks JSON: ", 0), 0u) << e.message();
      EXPECT_GT(e.message().size(), std::string("Failed to parse content_blocks JSON: ").size());
    }
  }
  {
    const Storage::Lock db = storage_->lock();
    // The last bad row has to go, or its parse error could be reported in place of the role error.
    db.execute_batch("DELETE FROM ai_messages WHERE id = 'bad'");
  }
  add_raw_message("bot", "a", "bot", std::nullopt);
  expect_app_error([&] { messages("a"); }, AppErrorKind::RES_007, "Unknown role: bot");
}

TEST_F(ConversationStoreTest, InsertedMessageReadsBackAndDeleteCascades) {
  add_conversation("a", std::nullopt, std::nullopt, 0);
  add_conversation("b", std::nullopt, std::nullopt, 1);
  ConversationMessage m;
  m.id = "m";
  m.conversation_id = std::make_shared<const std::string>("a");
  m.role = MessageRole::Assistant;
  m.content = "answer";
  m.blocks =
      std::vector<ContentBlock>{TextBlock{"answer"}, ToolUseBlock{"t1", "list_tables", Json::object()}};
  // The extra 1500 microseconds check that the fraction of a second survives storage.
  m.created_at = UtcDateTime{} + std::chrono::seconds(1781782200) + std::chrono::microseconds(1500);
  {
    const Storage::Lock db = storage_->lock();
    insert_message(db, m);
  }
  // A message in the other conversation, to show that the delete reaches no further than "a".
  add_raw_message("other", "b", "user", std::nullopt);

  auto list = messages("a");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].role, MessageRole::Assistant);
  EXPECT_EQ(list[0].created_at, m.created_at);
  // Blocks are compared through their canonical JSON, which covers kind, order and content at
  // once.
  EXPECT_EQ(write_content_blocks_json(*list[0].blocks), write_content_blocks_json(*m.blocks));

  {
    const Storage::Lock db = storage_->lock();
    delete_conversation(db, "a");
    // Deleting an unknown id is accepted and removes nothing.
    delete_conversation(db, "unknown");
  }
  EXPECT_TRUE(messages("a").empty());
  EXPECT_EQ(messages("b").size(), 1u);
  EXPECT_EQ(listed(std::nullopt, std::nullopt), std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace quillmere
