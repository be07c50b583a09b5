/*
 * Checks how the system prompt is put together. Without a database kind it is the short prompt,
 * followed by the schema if one is given. With a kind it is a longer tool prompt that names the
 * kind, may carry a note for it and leaves the given schema out. Extra instructions come last in
 * both forms unless they are blank. The short form is compared whole, the long one by landmarks
 * and their order.
 */
#include "services/assistant/chat_prompt.h"

#include <gtest/gtest.h>

#include "domain/database/database_kind.h"

namespace quillmere {
namespace {

const std::string kShort =
    "You are a database assistant. Help the user write, explain, and optimize database queries. When "
    "generating "
    "queries, use the provided schema context to produce correct table and column names. Return queries in "
    "code "
    "blocks for the user to run themselves \xE2\x80\x94 do not pretend to execute them.";

// Records the missing text here, because npos is the largest size and could still pass a less-than
// check on positions later.
std::size_t find(const std::string& text, const std::string& part) {
  const std::size_t at = text.find(part);
  EXPECT_NE(at, std::string::npos) << "missing: " << part;
  return at;
}

TEST(ChatPrompt, ShortPromptAloneAndWithTheSchema) {
  EXPECT_EQ(build_system_prompt(nullptr, std::nullopt, std::nullopt), kShort);
  // The two flags of a column are nullable and primary key, in that order: false, true for `id`
  // gives "NOT NULL PK", and true, false for `email` gives "NULL".
  const SchemaContext context{"shop",
                              {{"users", {{"id", "integer", false, true}, {"email", "text", true, false}}}}};
  EXPECT_EQ(build_system_prompt(nullptr, context, std::nullopt),
            kShort +
                "\n\n## Database Schema\n\nDatabase: shop\n\n### users\n- id integer NOT NULL PK\n- email "
                "text NULL\n");
}

TEST(ChatPrompt, ToolPromptNamesTheKindAndPlacesItsNote) {
  const std::string pg = build_system_prompt(&database_kind_descriptor(DatabaseType::Postgresql),
                                             SchemaContext{"ignored", {}}, std::nullopt);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // prompt begins with this text.
  EXPECT_EQ(
      pg.rfind(
          "You are a database assistant integrated into Quillmere (a desktop DB management app). The user is "
          "browsing a PostgreSQL database in the workspace UI; help them understand schema, generate correct "
          "queries, and explain results.\n\nWORKFLOW:\n1. ",
          0),
      0u);
  EXPECT_EQ(pg.find("ignored"), std::string::npos);
  EXPECT_EQ(pg.find("MongoDB is schemaless"), std::string::npos);
  EXPECT_EQ(pg.find("Redis is key-value"), std::string::npos);
  // With no note for PostgreSQL, the example follows the last workflow line directly. For the
  // kinds below, the note stands between the two.
  const std::size_t workflow_end =
      find(pg, "query editor.\n\nExample (SQL pattern; same shape applies to MongoDB / Redis):");
  const std::size_t constraints = find(pg, "\n\nHARD CONSTRAINTS (MUST follow):\n");
  find(
      pg,
      "\"For data safety I don't execute queries on your behalf \xE2\x80\x94 please run this yourself in the "
      "query editor and verify the result.\"");
  EXPECT_LT(workflow_end, constraints);
  const std::string style =
      "\n\nRESPONSE STYLE:\n- Brief explanations + working query. No filler.\n- Ambiguous intent "
      "\xE2\x86\x92 ask ONE "
      "clarifying question; don't loop tool calls guessing.\n- Cite actual schema / sample values from tool "
      "results "
      "\xE2\x80\x94 never paraphrase or approximate.";
  // Without extra instructions the style section has to be the very end of the prompt.
  EXPECT_EQ(pg.substr(pg.size() - style.size()), style);

  struct Case {
    DatabaseType kind;
    std::string label;
    std::string note_start;
  };
  for (const Case& c :
       {Case{DatabaseType::Mongodb, "MongoDB",
             "MongoDB is schemaless \xE2\x80\x94 ALWAYS call `sample_documents` BEFORE generating shell "
             "queries."},
        Case{DatabaseType::Redis, "Redis", "Redis is key-value \xE2\x80\x94 no SQL, no JOIN, no SELECT."}}) {
    const std::string text =
        build_system_prompt(&database_kind_descriptor(c.kind), std::nullopt, std::nullopt);
    find(text, "browsing a " + c.label + " database");
    const std::size_t note = find(text, "query editor.\n\n" + c.note_start);
    const std::size_t example = find(text, ".\n\nExample (SQL pattern;");
    EXPECT_LT(note, example) << c.label;
  }
}

TEST(ChatPrompt, ExtraInstructionsFollowWhenNotBlank) {
  // The last three bytes are the ideographic space U+3000, so blank covers Unicode spaces as well
  // as ASCII ones.
  EXPECT_EQ(build_system_prompt(nullptr, std::nullopt, std::string(" \t\n\xE3\x80\x80")), kShort);
  // Blankness only decides whether the text is added; the text itself keeps its outer spaces.
  EXPECT_EQ(build_system_prompt(nullptr, std::nullopt, std::string("  Be terse. ")),
            kShort + "\n\n  Be terse. ");
  const std::string tools = build_system_prompt(&database_kind_descriptor(DatabaseType::Sqlite), std::nullopt,
                                                std::string("Answer in French."));
  const std::string tail = "approximate.\n\nAnswer in French.";
  EXPECT_EQ(tools.substr(tools.size() - tail.size()), tail);
}

}  // namespace
}  // namespace quillmere
