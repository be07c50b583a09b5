/*
 * Assembles the system message of a chat turn from fixed text pieces. build_system_prompt picks
 * one of two bases: short_prompt, which can list a schema, or tool_prompt, which tells the model
 * to discover the schema through tools and adds a note for MongoDB or Redis. The caller's own
 * prompt then goes after that base. The pieces rely on tool_prompt for the blank lines between
 * them, so their trailing newlines matter.
 */
#include "services/assistant/chat_prompt.h"

#include <fmt/format.h>

#include "domain/database/database_kind.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {
namespace {

// The base for a turn without tools, which is why it names no tool and relies on the schema text
// that short_prompt may append.
constexpr const char* kShortPrompt =
    "You are a database assistant. Help the user write, explain, and optimize database queries. When "
    "generating queries, use the provided schema context to produce correct table and column names. Return "
    "queries in code blocks for the user to run themselves \xE2\x80\x94 do not pretend to execute them.";

// The one piece used as a format string: its single `{}` takes the kind's label, and a literal
// brace added here would have to be doubled. It ends with the WORKFLOW heading, so kWorkflow must
// follow directly.
constexpr const char* kIntroduction =
    "You are a database assistant integrated into Quillmere (a desktop DB management app). The user is "
    "browsing "
    "a {} database in the workspace UI; help them understand schema, generate correct queries, and explain "
    "results.\n\nWORKFLOW:\n";

// Sent for SQL, MongoDB and Redis alike, so steps that differ name the tool or code block for
// each. Tool names are plain text here; renaming a tool elsewhere does not update them, and the
// model would then be told to call a name that is not offered.
constexpr const char* kWorkflow =
    "1. Confirm context \xE2\x80\x94 call `get_current_database` to verify the active database. The other "
    "tools default to it, so there is no need to pass it again.\n"
    "2. Discover before querying. Never invent identifiers: use the list and schema tools to find the real "
    "tables, collections or keys and their actual columns, fields and types before you write anything that "
    "names them.\n"
    "3. For enum-like or categorical columns you do not know, call `get_sample_values` (SQL) or "
    "`sample_documents` (MongoDB) to learn the real values before writing filters on them.\n"
    "4. Validate only when necessary: check the generated query with `explain_statement` or a minimal "
    "read-only execute (EXPLAIN, LIMIT 1, or a single key probe). Never execute a query to fetch data and "
    "summarise it for the user.\n"
    "5. Return the final query in a code block (sql for SQL, js for the MongoDB shell, text for Redis "
    "commands) so the user can run it in the workspace query editor.\n";

// Reaches the prompt as a format argument, not as a format string, so braces such as those in
// `db.users.find({...})` stay as written. The list of supported commands and literals is what the
// model goes by when it writes a query, so it has to change together with the built-in parser.
// There is no trailing newline because tool_prompt adds it.
constexpr const char* kMongoNote =
    "MongoDB is schemaless \xE2\x80\x94 ALWAYS call `sample_documents` BEFORE generating shell queries. "
    "Documents in one collection can differ in their fields and in the types of the same field, so a filter "
    "on a guessed field name silently matches nothing. Return the final query as a shell command in a js "
    "code block (for example `db.users.find({...})` or `db.users.aggregate([...])`). Do not call "
    "`find_documents` to deliver documents to the user; it is for validating a query only.\n\n"
    "Quillmere runs one shell command per query through its built-in parser, which covers: reads (find, "
    "findOne, countDocuments, estimatedDocumentCount, distinct, aggregate with optional options); writes "
    "(insertOne, insertMany, updateOne, updateMany, replaceOne, deleteOne, deleteMany, findOneAndUpdate / "
    "findOneAndReplace / findOneAndDelete); option objects, upsert included; find chains with sort, skip, "
    "limit and count; administration (drop, createCollection, dropDatabase, show dbs, show collections, "
    "getCollectionNames); indexes (createIndex with optional options, getIndexes, dropIndex by name or by "
    "keys); the db.getCollection(\"name\") and db[\"name\"] notations; runCommand as a passthrough; and the "
    "value literals ObjectId, ISODate / new Date(\"...\"), NumberLong, NumberInt, NumberDecimal, UUID, "
    "regular-expression literals with flags, MinKey / MaxKey and the extended-JSON $-wrappers.\n\n"
    "The only hard limits are JavaScript run-time constructs: variables, arithmetic, Date.now() and computed "
    "dates, functions and $where with code, object spread, template literals and multiple statements. Never "
    "emit a query that needs them. Say plainly that Quillmere cannot execute JavaScript expressions there, "
    "and give an equivalent with literal values instead (for example an ISODate of the computed instant).\n\n"
    "Prefer the current operators over deprecated ones: countDocuments / estimatedDocumentCount over "
    "count(), deleteOne / deleteMany over remove(), insertOne / insertMany over insert(), and updateOne / "
    "updateMany / replaceOne over update() / save().";

// Like the MongoDB note, this has no trailing newline, and it names the one code block form, text,
// that the workflow asks for with Redis.
constexpr const char* kRedisNote =
    "Redis is key-value \xE2\x80\x94 no SQL, no JOIN, no SELECT. Use `list_keys` (SCAN-backed, safe on "
    "production servers) to discover keys and their types before suggesting commands. Return the final "
    "command(s) in a text code block (for example `GET user:42`, `HGETALL user:42:profile` or `SET "
    "feature:flag on EX 3600`) for the user to run. Do not call `get_key` to deliver values; it is for "
    "validation only.";

// Shows the order the workflow asks for: find the table, learn the real status values, read the
// schema for the date column, then answer with a query and not with its result.
constexpr const char* kExample =
    "Example (SQL pattern; same shape applies to MongoDB / Redis):\n"
    "User: \"how many active users this month\"\n"
    "\xE2\x86\x92 list_tables (discover the tables)\n"
    "\xE2\x86\x92 get_sample_values(table=\"users\", column=\"status\") (learn the enum values)\n"
    "\xE2\x86\x92 get_table_schema(tables=[\"users\"]) (find the date column)\n"
    "\xE2\x86\x92 answer:\n"
    "```sql\n"
    "SELECT COUNT(*) FROM users\n"
    "WHERE status = 'active' AND created_at >= date_trunc('month', now());\n"
    "```\n";

// Restates the workflow's rule on executing queries in a stricter form. The same rule also appears
// in step 4 of kWorkflow and in the MongoDB and Redis notes, so a change of policy has to reach
// those texts too, or the model gets conflicting instructions.
constexpr const char* kHardConstraints =
    "HARD CONSTRAINTS (MUST follow):\n"
    "- Always return the final query in a code block (sql / js / text by database) for the user to run.\n"
    "- Never use the execute tools (`execute_statement`, `find_documents`, `get_key`) to fetch data and "
    "summarise it. Use them only when validation is unavoidable, read-only and with minimal scope (EXPLAIN, "
    "LIMIT 1, a single key probe).\n"
    "- When the user explicitly asks you to run, execute or fetch something, decline politely in the user's "
    "language, giving this reason: \"For data safety I don't execute queries on your behalf \xE2\x80\x94 "
    "please run this yourself in the query editor and verify the result.\"\n"
    "- Use exact identifiers from tool results; never invent table, column, collection, field or key names.\n"
    "- When a discovery tool returns nothing, re-check the identifiers and the filter logic before "
    "concluding that there is no data.\n"
    "- When a tool returns an error, read it and adjust; never retry the same call blindly.\n"
    "- Answer in the user's language: a question asked in one language gets its answer in that language "
    "(a question in Japanese is answered in Japanese, even though these instructions are in English).\n";

// The last piece of the tool prompt. It ends without a newline, so the separator in
// build_system_prompt gives exactly one blank line before the caller's prompt.
constexpr const char* kResponseStyle =
    "RESPONSE STYLE:\n- Brief explanations + working query. No filler.\n- Ambiguous intent \xE2\x86\x92 ask "
    "ONE "
    "clarifying question; don't loop tool calls guessing.\n- Cite actual schema / sample values from tool "
    "results \xE2\x80\x94 never paraphrase or approximate.";

// Without a context the result is the fixed text alone. With one, the database heading is written
// even when there are no tables, and tables and columns keep the order they have in the context.
std::string short_prompt(const std::optional<SchemaContext>& context) {
  std::string out = kShortPrompt;
  if (!context) return out;
  out += fmt::format("\n\n## Database Schema\n\nDatabase: {}\n", context->database);
  for (const TableContext& table : context->tables) {
    out += fmt::format("\n### {}\n", table.name);
    for (const ColumnContext& column : table.columns) {
      // A non-nullable key column `id` of type `int` gives "- id int NOT NULL PK"; a nullable
      // `note` of type `text` gives "- note text NULL".
      out += fmt::format("- {} {} {}{}\n", column.name, column.data_type,
                         column.is_nullable ? "NULL" : "NOT NULL", column.is_primary_key ? " PK" : "");
    }
  }
  return out;
}

std::string tool_prompt(const DatabaseKindDescriptor& kind) {
  // fmt::runtime puts off the check of the format string to run time, so a stray brace in
  // kIntroduction would throw here and not fail the build.
  std::string out = fmt::format(fmt::runtime(kIntroduction), kind.label);
  out += kWorkflow;
  // At most one note is added, and other families get none. kWorkflow already ends its line, so
  // the leading newline here makes the blank line before the note.
  if (kind.tool_family == ToolFamily::MongoDb) out += fmt::format("\n{}\n", kMongoNote);
  if (kind.tool_family == ToolFamily::Redis) out += fmt::format("\n{}\n", kRedisNote);
  out += "\n";
  out += kExample;
  out += "\n";
  out += kHardConstraints;
  out += "\n";
  out += kResponseStyle;
  return out;
}

}  // namespace

std::string build_system_prompt(const DatabaseKindDescriptor* kind,
                                const std::optional<SchemaContext>& context,
                                const std::optional<std::string>& system_prompt) {
  std::string built = kind != nullptr ? tool_prompt(*kind) : short_prompt(context);
  // Trimming serves only to test for blank text: "  " adds nothing, while " Be brief" is appended
  // with its leading space. The optional is tested first because dereferencing an empty one is
  // undefined.
  if (system_prompt && !trim_unicode_whitespace(*system_prompt).empty()) {
    // Both texts are arguments, so braces in the caller's prompt are copied and not read as
    // placeholders.
    built = fmt::format("{}\n\n{}", built, *system_prompt);
  }
  return built;
}

}  // namespace quillmere
