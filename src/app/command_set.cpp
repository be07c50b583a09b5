/*
 * Assembles the program's command table by passing one table through the registration function of
 * each area. The areas know nothing of each other here; they meet only in that table, which the
 * dispatcher later searches by command name. An area whose function is not called below has no
 * commands as far as the dispatcher is concerned, and its invocations are left unanswered.
 */
#include "app/command_set.h"

#include "api/app_commands.h"
#include "api/assistant.h"
#include "api/assistant_chat.h"
#include "api/assistant_conversations.h"
#include "api/backup_restore.h"
#include "api/backup_tools.h"
#include "api/connection_lifecycle.h"
#include "api/connection_transfer.h"
#include "api/connections.h"
#include "api/database/databases.h"
#include "api/database/queries.h"
#include "api/database/redis.h"
#include "api/database/rows.h"
#include "api/database/structure.h"
#include "api/database/tables.h"
#include "api/driver.h"
#include "api/export.h"
#include "api/filesystem.h"
#include "api/history.h"
#include "api/import.h"
#include "api/online_services.h"
#include "api/saved_queries.h"
#include "api/schema.h"
#include "api/sessions.h"
#include "api/settings.h"
#include "api/table_filters.h"
#include "api/tags.h"

namespace quillmere::app {

api::CommandTable build_command_table() {
  api::CommandTable table;
  api::register_app_commands(table);
  api::register_connection_commands(table);
  api::register_connection_lifecycle_commands(table);
  api::register_tag_commands(table);
  api::register_connection_transfer_commands(table);
  api::register_structure_commands(table);
  api::register_row_commands(table);
  api::register_database_commands(table);
  api::register_table_commands(table);
  api::register_redis_commands(table);
  api::register_query_commands(table);
  api::register_schema_commands(table);
  api::register_saved_query_commands(table);
  // Function and header names do not always pair up: query folders have no header of their own in
  // the list above, so this function is declared by one of the others.
  api::register_query_folder_commands(table);
  api::register_history_commands(table);
  api::register_import_commands(table);
  api::register_session_commands(table);
  api::register_table_filter_commands(table);
  api::register_driver_commands(table);
  api::register_assistant_provider_commands(table);
  api::register_assistant_conversation_commands(table);
  api::register_assistant_chat_commands(table);
  api::register_export_commands(table);
  api::register_backup_restore_commands(table);
  api::register_backup_tool_commands(table);
  api::register_settings_commands(table);
  api::register_filesystem_commands(table);
  api::register_online_service_commands(table);
  // Handed over by value; the application then puts it behind a pointer to const, so registration
  // has to be complete by this point.
  return table;
}

}  // namespace quillmere::app
