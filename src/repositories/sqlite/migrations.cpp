/*
 * Holds the SQL of the schema's migrations and hands it out as one ordered list. Layouts, indexes
 * and triggers that several scripts need are macros, which the compiler joins with the neighboring
 * string literals into whole scripts. The migration runner skips the versions a database has
 * already recorded, so a script can rely on what the lower versions left behind. An edit to an old
 * script never reaches a database that has recorded it; a schema change therefore needs a new,
 * higher version. The runner opens and commits the transaction, so the scripts contain no BEGIN or
 * COMMIT.
 */
#include "repositories/sqlite/migrations.h"

namespace quillmere {
namespace {

// The layout of `connections` from the first version until the runtime-state columns went away.
#define QM_CONNECTIONS_V1_COLUMNS                     \
  "  id TEXT PRIMARY KEY,\n"                          \
  "  name TEXT NOT NULL,\n"                           \
  "  database_type TEXT NOT NULL,\n"                  \
  "  config TEXT NOT NULL,\n"                         \
  "  group_id TEXT,\n"                                \
  "  color TEXT,\n"                                   \
  "  icon TEXT,\n"                                    \
  "  favorite INTEGER NOT NULL DEFAULT 0,\n"          \
  "  last_connected TEXT,\n"                          \
  "  notes TEXT,\n"                                   \
  "  status TEXT NOT NULL DEFAULT 'inactive',\n"      \
  "  connection_state TEXT DEFAULT 'disconnected',\n" \
  "  error_message TEXT,\n"                           \
  "  order_index INTEGER NOT NULL DEFAULT 0,\n"       \
  "  created_at TEXT NOT NULL,\n"                     \
  "  updated_at TEXT NOT NULL,\n"                     \
  "  FOREIGN KEY (group_id) REFERENCES connection_groups(id) ON DELETE SET NULL"

// Shared by versions 1, 8 and 9. IF NOT EXISTS makes the repeats harmless: where an index of that
// name is present, the statement does nothing. The last line ends with a semicolon and a newline,
// so more SQL can follow directly.
#define QM_CONNECTIONS_INDEXES                                                                \
  "CREATE INDEX IF NOT EXISTS idx_connections_group_id ON connections(group_id);\n"           \
  "CREATE INDEX IF NOT EXISTS idx_connections_database_type ON connections(database_type);\n" \
  "CREATE INDEX IF NOT EXISTS idx_connections_favorite ON connections(favorite);\n"

// Old rows go only when a new one is inserted, so a history without inserts keeps them past 30
// days. The comparison is between texts: datetime() gives UTC as YYYY-MM-DD HH:MM:SS, so the form
// in which executed_at is written decides where exactly the cutoff falls. Versions 4 and 10 both
// create this trigger.
#define QM_HISTORY_CLEANUP_TRIGGER                                             \
  "CREATE TRIGGER IF NOT EXISTS cleanup_old_history AFTER INSERT ON history\n" \
  "BEGIN\n"                                                                    \
  "  DELETE FROM history WHERE executed_at < datetime('now', '-30 days');\n"   \
  "END;\n"

// Ends without a comma or newline, so that version 5 can close the table right after it and
// version 18 can append a foreign key. NOT NULL on the id matters, because SQLite otherwise admits
// NULL in a TEXT primary key. An edit here changes both versions at once; a later column belongs
// in a migration of its own.
#define QM_TABLE_FILTER_STATES_COLUMNS                           \
  "  id TEXT PRIMARY KEY NOT NULL,\n"                            \
  "  connection_id TEXT NOT NULL,\n"                             \
  "  database_name TEXT NOT NULL,\n"                             \
  "  table_name TEXT NOT NULL,\n"                                \
  "  filters TEXT NOT NULL,\n"                                   \
  "  show_filters BOOLEAN NOT NULL DEFAULT 0,\n"                 \
  "  created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n" \
  "  updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP"

// Starts after the words CREATE TRIGGER, with a leading space, so version 5 can put IF NOT EXISTS
// in front and version 18 can leave it out. The WHEN clause lets a caller's own updated_at stand:
// the trigger acts only if the update left the time as it was. A row stamped 10:00:00 whose
// filters change at 10:05:00 ends with 10:05:00. The inner UPDATE does not fire the trigger again,
// since SQLite keeps recursive triggers off by default.
#define QM_TABLE_FILTER_STATES_TRIGGER                                                   \
  " update_table_filter_states_timestamp AFTER UPDATE ON table_filter_states\n"          \
  "FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at\n"                                  \
  "BEGIN\n"                                                                              \
  "  UPDATE table_filter_states SET updated_at = CURRENT_TIMESTAMP WHERE id = NEW.id;\n" \
  "END;\n"

// The CHECK lists are closed: an operation or status outside them makes the insert fail, so a new
// value needs a migration that changes the constraint first. Each row carries its own
// connection_name and database_type, which no rule of the schema updates when the connection
// changes. The parentheses around datetime('now') are required, as SQLite takes an expression as a
// default only in that form.
#define QM_BACKUP_HISTORY_COLUMNS                                                  \
  "  id TEXT PRIMARY KEY,\n"                                                       \
  "  connection_id TEXT NOT NULL,\n"                                               \
  "  connection_name TEXT NOT NULL,\n"                                             \
  "  database_type TEXT NOT NULL,\n"                                               \
  "  operation TEXT NOT NULL CHECK (operation IN ('backup', 'restore')),\n"        \
  "  file_path TEXT NOT NULL,\n"                                                   \
  "  file_size INTEGER,\n"                                                         \
  "  duration_ms INTEGER NOT NULL DEFAULT 0,\n"                                    \
  "  status TEXT NOT NULL CHECK (status IN ('success', 'failed', 'cancelled')),\n" \
  "  error_message TEXT,\n"                                                        \
  "  created_at TEXT NOT NULL DEFAULT (datetime('now'))"

// Deletes spread differently by table while foreign keys are on. A removed connection group takes
// its child groups along but leaves its connections with a NULL group_id. A removed query folder
// likewise takes its subfolders and leaves their queries with a NULL folder_id. A removed
// connection takes its folders and history with it. IF NOT EXISTS means that a table already
// present keeps its own layout. UNIQUE(name) stands outside the column macro, because versions 8
// and 9 use that macro without it.
constexpr std::string_view kInitialSchema =
    "CREATE TABLE IF NOT EXISTS connection_groups (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  name TEXT NOT NULL,\n"
    "  description TEXT,\n"
    "  color TEXT,\n"
    "  icon TEXT,\n"
    "  expanded INTEGER NOT NULL DEFAULT 0,\n"
    "  parent_id TEXT,\n"
    "  order_index INTEGER NOT NULL DEFAULT 0,\n"
    "  created_at TEXT NOT NULL,\n"
    "  updated_at TEXT NOT NULL,\n"
    "  FOREIGN KEY (parent_id) REFERENCES connection_groups(id) ON DELETE CASCADE\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS connections (\n" QM_CONNECTIONS_V1_COLUMNS
    ",\n"
    "  UNIQUE(name)\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS query_folders (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  name TEXT NOT NULL,\n"
    "  parent_id TEXT,\n"
    "  connection_id TEXT,\n"
    "  position INTEGER DEFAULT 0,\n"
    "  expanded INTEGER DEFAULT 0,\n"
    "  description TEXT,\n"
    "  color TEXT,\n"
    "  icon TEXT,\n"
    "  created_at TEXT NOT NULL,\n"
    "  updated_at TEXT NOT NULL,\n"
    "  FOREIGN KEY (parent_id) REFERENCES query_folders(id) ON DELETE CASCADE,\n"
    "  FOREIGN KEY (connection_id) REFERENCES connections(id) ON DELETE CASCADE\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS saved_queries (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  name TEXT NOT NULL,\n"
    "  database TEXT,\n"
    "  query TEXT NOT NULL,\n"
    "  description TEXT,\n"
    "  folder_id TEXT,\n"
    "  position INTEGER,\n"
    "  tags TEXT,\n"
    "  last_executed_at TEXT,\n"
    "  execution_count INTEGER,\n"
    "  average_execution_time INTEGER,\n"
    "  created_at TEXT NOT NULL,\n"
    "  updated_at TEXT NOT NULL,\n"
    "  FOREIGN KEY (folder_id) REFERENCES query_folders(id) ON DELETE SET NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS history (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  connection_id INTEGER NOT NULL,\n"
    "  sql TEXT NOT NULL,\n"
    "  status TEXT NOT NULL,\n"
    "  duration_ms INTEGER NOT NULL,\n"
    "  error_message TEXT,\n"
    "  rows_affected INTEGER,\n"
    "  executed_at TEXT NOT NULL,\n"
    "  FOREIGN KEY (connection_id) REFERENCES connections(id) ON DELETE CASCADE\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_connection_groups_parent_id ON "
    "connection_groups(parent_id);\n" QM_CONNECTIONS_INDEXES
    "CREATE INDEX IF NOT EXISTS idx_query_folders_parent_id ON query_folders(parent_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_query_folders_connection_id ON query_folders(connection_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_saved_queries_folder_id ON saved_queries(folder_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_saved_queries_position ON saved_queries(position);\n"
    "CREATE INDEX IF NOT EXISTS idx_history_connection_id ON history(connection_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_history_executed_at ON history(executed_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_history_status ON history(status);\n";

// The first layout stored connection ids as integers; they are texts everywhere else.
constexpr std::string_view kFixHistoryConnectionId =
    "DROP INDEX IF EXISTS idx_history_connection_id;\n"
    "DROP INDEX IF EXISTS idx_history_executed_at;\n"
    "DROP INDEX IF EXISTS idx_history_status;\n"
    "DROP TABLE IF EXISTS history_backup;\n"
    "ALTER TABLE history RENAME TO history_backup;\n"
    "CREATE TABLE history (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  connection_id TEXT NOT NULL,\n"
    "  sql TEXT NOT NULL,\n"
    "  status TEXT NOT NULL,\n"
    "  duration_ms INTEGER NOT NULL,\n"
    "  error_message TEXT,\n"
    "  rows_affected INTEGER,\n"
    "  executed_at TEXT NOT NULL,\n"
    "  FOREIGN KEY (connection_id) REFERENCES connections(id) ON DELETE CASCADE\n"
    ");\n"
    "CREATE INDEX idx_history_connection_id ON history(connection_id);\n"
    "CREATE INDEX idx_history_executed_at ON history(executed_at);\n"
    "CREATE INDEX idx_history_status ON history(status);\n"
    "INSERT INTO history (connection_id, sql, status, duration_ms, error_message, rows_affected,\n"
    "                     executed_at)\n"
    "  SELECT CAST(connection_id AS TEXT), sql, status, duration_ms, error_message, rows_affected,\n"
    "         executed_at\n"
    "  FROM history_backup WHERE id IS NOT NULL ORDER BY id;\n"
    "DROP TABLE history_backup;\n";

// This table lives only from version 3 to version 11, which drops it, so later scripts cannot
// refer to it. It still has to be created on a new database, because version 4 adds a column to it
// and ALTER TABLE fails on a missing table. Its trigger removes rows older than seven days after
// each insert, and a statement_type outside the list is refused.
constexpr std::string_view kExecutionLog =
    "CREATE TABLE IF NOT EXISTS execution_log (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  connection_id TEXT NOT NULL,\n"
    "  statement TEXT NOT NULL,\n"
    "  statement_type TEXT NOT NULL\n"
    "    CHECK (statement_type IN ('QUERY', 'UPDATE', 'DDL', 'TRANSACTION', 'OTHER')),\n"
    "  database TEXT,\n"
    "  created_at TEXT NOT NULL,\n"
    "  FOREIGN KEY (connection_id) REFERENCES connections(id) ON DELETE CASCADE\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_execution_log_connection_id ON execution_log(connection_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_execution_log_created_at ON execution_log(created_at DESC);\n"
    "CREATE INDEX IF NOT EXISTS idx_execution_log_statement_type ON execution_log(statement_type);\n"
    "CREATE TRIGGER IF NOT EXISTS cleanup_old_execution_logs AFTER INSERT ON execution_log\n"
    "BEGIN\n"
    "  DELETE FROM execution_log WHERE created_at < datetime('now', '-7 days');\n"
    "END;\n";

// The descending index statement meets the ascending index of the same name and changes nothing.
constexpr std::string_view kCleanupAndErrorTracking =
    "ALTER TABLE execution_log ADD COLUMN is_error INTEGER NOT NULL DEFAULT 0;\n"
    "CREATE INDEX IF NOT EXISTS idx_execution_log_is_error ON "
    "execution_log(is_error);\n" QM_HISTORY_CLEANUP_TRIGGER
    "CREATE INDEX IF NOT EXISTS idx_history_executed_at ON history(executed_at DESC);\n";

// The unique index allows one row per connection, database and table name, and gives an upsert on
// those three columns the constraint it needs. There is no foreign key yet, so rows of a deleted
// connection stay until version 18 removes them. The last literal ends without a space because the
// trigger macro begins with one.
constexpr std::string_view kTableFilterStates =
    "CREATE TABLE IF NOT EXISTS table_filter_states (\n" QM_TABLE_FILTER_STATES_COLUMNS
    "\n"
    ");\n"
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_table_filter_states_unique\n"
    "  ON table_filter_states(connection_id, database_name, table_name);\n"
    "CREATE INDEX IF NOT EXISTS idx_table_filter_states_connection\n"
    "  ON table_filter_states(connection_id);\n"
    "CREATE TRIGGER IF NOT EXISTS" QM_TABLE_FILTER_STATES_TRIGGER;

// SQLite adds a NOT NULL column only with a default that is not NULL; existing queries read as
// 'sql' through it. ADD COLUMN has no IF NOT EXISTS form, so a second run would fail on the
// duplicate name. The recorded version is what prevents that.
constexpr std::string_view kAddQueryLanguage =
    "ALTER TABLE saved_queries ADD COLUMN query_language TEXT NOT NULL DEFAULT 'sql';\n";

// Rows that never got a position are numbered 100, 200, ... in creation order among their
// siblings; the count runs over all siblings, numbered or not.
constexpr std::string_view kFixOrderIndexes =
    "UPDATE connections SET order_index = 100 + 100 * (\n"
    "  SELECT COUNT(*) FROM connections AS other\n"
    "  WHERE other.group_id IS connections.group_id\n"
    "    AND (other.created_at < connections.created_at\n"
    "         OR (other.created_at = connections.created_at AND other.id < connections.id)))\n"
    "WHERE order_index = 0 OR order_index IS NULL;\n"
    "UPDATE connection_groups SET order_index = 100 + 100 * (\n"
    "  SELECT COUNT(*) FROM connection_groups AS other\n"
    "  WHERE other.parent_id IS connection_groups.parent_id\n"
    "    AND (other.created_at < connection_groups.created_at\n"
    "         OR (other.created_at = connection_groups.created_at\n"
    "             AND other.id < connection_groups.id)))\n"
    "WHERE order_index = 0 OR order_index IS NULL;\n";

// Kept as shipped: an existing table, with its UNIQUE(name), is left as it is.
constexpr std::string_view kAllowDuplicateConnectionNames =
    "CREATE TABLE IF NOT EXISTS connections (\n" QM_CONNECTIONS_V1_COLUMNS
    "\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS connections_temp AS SELECT * FROM connections WHERE 0;\n"
    "INSERT OR IGNORE INTO connections_temp SELECT * FROM connections LIMIT 1;\n"
    "DROP TABLE connections_temp;\n" QM_CONNECTIONS_INDEXES;

// Where connections exists, the first statement does nothing and its rows and constraints stay.
// Where it is missing, an empty table without UNIQUE(name) is created. A table named
// connections_new is dropped if there is one, and no rows are copied from it.
constexpr std::string_view kRecoverConnectionsData =
    "CREATE TABLE IF NOT EXISTS connections (\n" QM_CONNECTIONS_V1_COLUMNS
    "\n"
    ");\n"
    "DROP TABLE IF EXISTS connections_new;\n" QM_CONNECTIONS_INDEXES;

// SQLite refuses to drop a column that an index or a constraint uses; these two appear in none of
// those from the first layout. Their contents are lost, while the status column stays. From here
// on, connections no longer matches the shared column macro, so a later script must not use the
// macro to describe the table. The history trigger is back with the same definition when the
// script ends.
constexpr std::string_view kRemoveConnectionState =
    "DROP TRIGGER IF EXISTS cleanup_old_history;\n"
    "ALTER TABLE connections DROP COLUMN connection_state;\n"
    "ALTER TABLE connections DROP COLUMN error_message;\n" QM_HISTORY_CLEANUP_TRIGGER;

// SQLite drops a table's indexes and triggers along with it, so those made in versions 3 and 4
// need no statements here.
constexpr std::string_view kDropExecutionLog = "DROP TABLE IF EXISTS execution_log;\n";

// Deleting a conversation deletes its messages through the cascade. The provider is tied in only
// by the provider_type text, so removing a provider's configuration leaves its conversations in
// place. The defaults '{}' and '[]' are valid JSON, so a row inserted without headers or models
// can still be parsed. The message index leads with conversation_id and then created_at, so one
// conversation's messages can be read in time order without a separate sort.
constexpr std::string_view kAssistant =
    "CREATE TABLE IF NOT EXISTS ai_provider_configs (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  provider_type TEXT NOT NULL,\n"
    "  display_name TEXT NOT NULL DEFAULT '',\n"
    "  api_key TEXT NOT NULL DEFAULT '',\n"
    "  base_url TEXT NOT NULL DEFAULT '',\n"
    "  default_model TEXT NOT NULL DEFAULT '',\n"
    "  custom_headers TEXT NOT NULL DEFAULT '{}',\n"
    "  models TEXT NOT NULL DEFAULT '[]',\n"
    "  is_connected INTEGER NOT NULL DEFAULT 0,\n"
    "  created_at TEXT NOT NULL,\n"
    "  updated_at TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS ai_conversations (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  provider_type TEXT NOT NULL,\n"
    "  model TEXT NOT NULL,\n"
    "  title TEXT NOT NULL DEFAULT '',\n"
    "  created_at TEXT NOT NULL,\n"
    "  updated_at TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_ai_conversations_updated_at\n"
    "  ON ai_conversations(updated_at DESC);\n"
    "CREATE TABLE IF NOT EXISTS ai_messages (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  conversation_id TEXT NOT NULL,\n"
    "  role TEXT NOT NULL,\n"
    "  content TEXT NOT NULL,\n"
    "  created_at TEXT NOT NULL,\n"
    "  FOREIGN KEY (conversation_id) REFERENCES ai_conversations(id) ON DELETE CASCADE\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_ai_messages_conversation_id\n"
    "  ON ai_messages(conversation_id, created_at ASC);\n";

// The table starts without a foreign key, so entries outlive their connection until version 18
// rebuilds it with a cascade. That rebuild drops both indexes with the old table and has to create
// them again under the same names.
constexpr std::string_view kBackupHistory =
    "CREATE TABLE IF NOT EXISTS backup_history (\n" QM_BACKUP_HISTORY_COLUMNS
    "\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_backup_history_connection ON backup_history(connection_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_backup_history_created ON backup_history(created_at DESC);\n";

// Without a default, existing connections get NULL, so a reader has to accept a missing value. No
// constraint ties this text to the connection_tags table that version 15 creates.
constexpr std::string_view kAddConnectionTags = "ALTER TABLE connections ADD COLUMN tags TEXT;\n";

// Tables of that name from versions before the first migration have other layouts.
constexpr std::string_view kConnectionTagsTable =
    "DROP TABLE IF EXISTS query_tags;\n"
    "DROP TABLE IF EXISTS connection_tags;\n"
    "DROP TABLE IF EXISTS tags;\n"
    "CREATE TABLE connection_tags (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  label TEXT NOT NULL,\n"
    "  color TEXT NOT NULL,\n"
    "  created_at TEXT NOT NULL,\n"
    "  updated_at TEXT NOT NULL\n"
    ");\n"
    "INSERT INTO connection_tags (id, label, color, created_at, updated_at) VALUES\n"
    "  ('tag-local', 'Local', '#6b7280', datetime('now'), datetime('now')),\n"
    "  ('tag-development', 'Development', '#3b82f6', datetime('now'), datetime('now')),\n"
    "  ('tag-staging', 'Staging', '#f59e0b', datetime('now'), datetime('now')),\n"
    "  ('tag-production', 'Production', '#ef4444', datetime('now'), datetime('now')),\n"
    "  ('tag-test', 'Test', '#8b5cf6', datetime('now'), datetime('now'));\n";

// The script only creates a table of keyed values; it changes no stored connection or provider
// row. The default of updated_at applies on insert alone, so an update has to set the time itself.
constexpr std::string_view kEncryptCredentials =
    "CREATE TABLE IF NOT EXISTS encryption_meta (\n"
    "  key TEXT PRIMARY KEY,\n"
    "  value TEXT NOT NULL,\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  updated_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ");\n";

// OR IGNORE keeps the value of a key that is already present. The script runs once per database,
// so a row deleted later is not put back, and a default edited here does not reach a database past
// version 17. Values are texts, numbers included: '3600000' converts through setting_as_unsigned,
// while '2.0' does not, because parsing stops at the dot. Durations name their unit in the key, so
// 3600000 ms is one hour and 1800 seconds half an hour. The rows take updated_at from the column
// default.
constexpr std::string_view kUserSettings =
    "CREATE TABLE IF NOT EXISTS user_settings (\n"
    "  key TEXT PRIMARY KEY,\n"
    "  value TEXT NOT NULL,\n"
    "  updated_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ");\n"
    "INSERT OR IGNORE INTO user_settings (key, value) VALUES\n"
    "  ('pool.lease_duration_ms', '3600000'),\n"
    "  ('pool.ping_timeout_secs', '10'),\n"
    "  ('pool.heartbeat_interval_secs', '30'),\n"
    "  ('session.cleanup_interval_secs', '600'),\n"
    "  ('session.inactivity_threshold_secs', '1800'),\n"
    "  ('reconnect.max_attempts', '5'),\n"
    "  ('reconnect.initial_delay_ms', '1000'),\n"
    "  ('reconnect.max_delay_ms', '30000'),\n"
    "  ('reconnect.backoff_multiplier', '2.0'),\n"
    "  ('logging.level', 'info'),\n"
    "  ('logging.show_elapsed_time', 'true'),\n"
    "  ('logging.show_file', 'false'),\n"
    "  ('logging.show_line_number', 'true');\n";

// Rows of deleted connections go first, so the rebuilt tables satisfy their new foreign keys.
constexpr std::string_view kAddCascadeFk =
    "DELETE FROM table_filter_states WHERE NOT EXISTS\n"
    "  (SELECT 1 FROM connections WHERE connections.id = table_filter_states.connection_id);\n"
    "DELETE FROM backup_history WHERE NOT EXISTS\n"
    "  (SELECT 1 FROM connections WHERE connections.id = backup_history.connection_id);\n"
    "DROP TABLE IF EXISTS table_filter_states_new;\n"
    "DROP TABLE IF EXISTS backup_history_new;\n"
    "CREATE TABLE table_filter_states_new (\n" QM_TABLE_FILTER_STATES_COLUMNS
    ",\n"
    "  FOREIGN KEY (connection_id) REFERENCES connections(id) ON DELETE CASCADE\n"
    ");\n"
    "INSERT INTO table_filter_states_new (id, connection_id, database_name, table_name, filters,\n"
    "                                     show_filters, created_at, updated_at)\n"
    "  SELECT id, connection_id, database_name, table_name, filters, show_filters, created_at,\n"
    "         updated_at\n"
    "  FROM table_filter_states;\n"
    "DROP TABLE table_filter_states;\n"
    "ALTER TABLE table_filter_states_new RENAME TO table_filter_states;\n"
    "CREATE UNIQUE INDEX idx_table_filter_states_unique\n"
    "  ON table_filter_states(connection_id, database_name, table_name);\n"
    "CREATE INDEX idx_table_filter_states_connection ON table_filter_states(connection_id);\n"
    "CREATE TRIGGER" QM_TABLE_FILTER_STATES_TRIGGER
    "CREATE TABLE backup_history_new (\n" QM_BACKUP_HISTORY_COLUMNS
    ",\n"
    "  FOREIGN KEY (connection_id) REFERENCES connections(id) ON DELETE CASCADE\n"
    ");\n"
    "INSERT INTO backup_history_new (id, connection_id, connection_name, database_type, operation,\n"
    "                                file_path, file_size, duration_ms, status, error_message,\n"
    "                                created_at)\n"
    "  SELECT id, connection_id, connection_name, database_type, operation, file_path, file_size,\n"
    "         duration_ms, status, error_message, created_at\n"
    "  FROM backup_history;\n"
    "DROP TABLE backup_history;\n"
    "ALTER TABLE backup_history_new RENAME TO backup_history;\n"
    "CREATE INDEX idx_backup_history_connection ON backup_history(connection_id);\n"
    "CREATE INDEX idx_backup_history_created ON backup_history(created_at DESC);\n";

// Connections that exist when this runs read 0, and so does an insert that leaves the column out.
constexpr std::string_view kAddReadOnly =
    "ALTER TABLE connections ADD COLUMN read_only INTEGER NOT NULL DEFAULT 0;\n";
// Messages stored before this version have NULL here and only their content text, so a reader has
// to handle both cases.
constexpr std::string_view kAssistantContentBlocks =
    "ALTER TABLE ai_messages ADD COLUMN content_blocks TEXT;\n";
// A plain text with no foreign key: deleting a connection leaves its conversations in place, with
// an id that may no longer name a row. Older conversations have NULL.
constexpr std::string_view kAssistantConnectionScope =
    "ALTER TABLE ai_conversations ADD COLUMN connection_id TEXT;\n";
// Nullable and independent of connection_id: the schema does not stop a row from having a database
// but no connection.
constexpr std::string_view kAssistantDatabaseScope =
    "ALTER TABLE ai_conversations ADD COLUMN database TEXT;\n";

#undef QM_CONNECTIONS_V1_COLUMNS
#undef QM_CONNECTIONS_INDEXES
#undef QM_HISTORY_CLEANUP_TRIGGER
#undef QM_TABLE_FILTER_STATES_COLUMNS
#undef QM_TABLE_FILTER_STATES_TRIGGER
#undef QM_BACKUP_HISTORY_COLUMNS

}  // namespace

// The entries must stay in ascending order of version. The runner walks the list from front to
// back and compares each version with the highest one recorded: a database at 17 skips the first
// 17 entries and runs 18 to 22. An entry added later with a lower number would be skipped there,
// yet run on a new database.
std::span<const Migration> built_in_migrations() {
  static const std::vector<Migration> migrations = {
      {1, "initial_schema", kInitialSchema},
      {2, "fix_history_connection_id", kFixHistoryConnectionId},
      {3, "execution_log", kExecutionLog},
      {4, "cleanup_and_error_tracking", kCleanupAndErrorTracking},
      {5, "table_filter_states", kTableFilterStates},
      {6, "add_query_language", kAddQueryLanguage},
      {7, "fix_order_indexes", kFixOrderIndexes},
      {8, "allow_duplicate_connection_names", kAllowDuplicateConnectionNames},
      {9, "recover_connections_data", kRecoverConnectionsData},
      {10, "remove_connection_state", kRemoveConnectionState},
      {11, "drop_execution_log", kDropExecutionLog},
      {12, "assistant", kAssistant},
      {13, "backup_history", kBackupHistory},
      {14, "add_connection_tags", kAddConnectionTags},
      {15, "connection_tags_table", kConnectionTagsTable, true, {"connection_tags"}},
      {16, "encrypt_credentials", kEncryptCredentials},
      {17, "user_settings", kUserSettings},
      {18, "add_cascade_fk", kAddCascadeFk, true, {"table_filter_states", "backup_history"}},
      {19, "add_read_only", kAddReadOnly},
      {20, "assistant_content_blocks", kAssistantContentBlocks},
      {21, "assistant_connection_scope", kAssistantConnectionScope},
      {22, "assistant_database_scope", kAssistantDatabaseScope},
  };
  // The span points into the static vector, which is built on the first call, never changed and
  // kept until the program ends, so callers may hold on to it.
  return migrations;
}

}  // namespace quillmere
