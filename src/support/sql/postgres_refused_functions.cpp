/*
 * Finds a function call in a PostgreSQL text that acts on the server or runs SQL given as text,
 * and reports its name and the kind of refusal. The text is first parsed by libpg_query into a
 * JSON tree, whose FuncCall nodes are searched; if that fails, the lexer's tokens are scanned for
 * names before a parenthesis. Both paths end in the same lookup by lower-case name. The lookup is
 * a list of refusals, so a name it does not hold gives no result.
 */
#include "support/sql/postgres_refused_functions.h"

#include <pg_query.h>

#include <algorithm>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "support/sql/sql_lexer.h"
#include "support/sql/sql_type_names.h"

namespace quillmere {
namespace {

// The functions of the server's catalogue that run a query given as text: those with a `query`
// text or `cursor` argument, and ts_rewrite, whose second argument is a query.
constexpr std::array<std::string_view, 7> kRunsSqlText = {
    "cursor_to_xml",      "cursor_to_xmlschema", "query_to_xml", "query_to_xml_and_xmlschema",
    "query_to_xmlschema", "ts_rewrite",          "ts_stat",
};

// The volatile functions of the catalogue of PostgreSQL 15 (pg_proc, provolatile 'v') less the
// harmless ones below and those above; the acting functions later versions added or earlier ones
// had; and those of adminpack, pg_stat_statements and pg_prewarm. Sorted (bytewise) for the
// binary search; a server test checks the list against the running server's catalogue.
constexpr std::array<std::string_view, 213> kActs = {
    "amvalidate",
    "autoprewarm_dump_now",
    "autoprewarm_start_worker",
    "bernoulli",
    "binary_upgrade_create_empty_extension",
    "binary_upgrade_set_missing_value",
    "binary_upgrade_set_next_array_pg_type_oid",
    "binary_upgrade_set_next_heap_pg_class_oid",
    "binary_upgrade_set_next_heap_relfilenode",
    "binary_upgrade_set_next_index_pg_class_oid",
    "binary_upgrade_set_next_index_relfilenode",
    "binary_upgrade_set_next_multirange_array_pg_type_oid",
    "binary_upgrade_set_next_multirange_pg_type_oid",
    "binary_upgrade_set_next_pg_authid_oid",
    "binary_upgrade_set_next_pg_enum_oid",
    "binary_upgrade_set_next_pg_tablespace_oid",
    "binary_upgrade_set_next_pg_type_oid",
    "binary_upgrade_set_next_toast_pg_class_oid",
    "binary_upgrade_set_next_toast_relfilenode",
    "binary_upgrade_set_record_init_privs",
    "brin_desummarize_range",
    "brin_summarize_new_values",
    "brin_summarize_range",
    "brinhandler",
    "bthandler",
    "currtid2",
    "dsnowball_init",
    "dsnowball_lexize",
    "gin_clean_pending_list",
    "ginhandler",
    "gisthandler",
    "hashhandler",
    "heap_tableam_handler",
    "lo_close",
    "lo_creat",
    "lo_create",
    "lo_export",
    "lo_from_bytea",
    "lo_get",
    "lo_import",
    "lo_lseek",
    "lo_lseek64",
    "lo_open",
    "lo_put",
    "lo_tell",
    "lo_tell64",
    "lo_truncate",
    "lo_truncate64",
    "lo_unlink",
    "loread",
    "lowrite",
    "nextval",
    "pg_advisory_lock",
    "pg_advisory_lock_shared",
    "pg_advisory_unlock",
    "pg_advisory_unlock_all",
    "pg_advisory_unlock_shared",
    "pg_advisory_xact_lock",
    "pg_advisory_xact_lock_shared",
    "pg_available_wal_summaries",
    "pg_backup_start",
    "pg_backup_stop",
    "pg_cancel_backend",
    "pg_clear_attribute_stats",
    "pg_clear_relation_stats",
    "pg_collation_actual_version",
    "pg_control_checkpoint",
    "pg_control_init",
    "pg_control_recovery",
    "pg_control_system",
    "pg_copy_logical_replication_slot",
    "pg_copy_physical_replication_slot",
    "pg_create_logical_replication_slot",
    "pg_create_physical_replication_slot",
    "pg_create_restore_point",
    "pg_current_logfile",
    "pg_database_collation_actual_version",
    "pg_drop_replication_slot",
    "pg_export_snapshot",
    "pg_extension_config_dump",
    "pg_file_rename",
    "pg_file_sync",
    "pg_file_unlink",
    "pg_file_write",
    "pg_get_backend_memory_contexts",
    "pg_get_multixact_members",
    "pg_get_process_memory_contexts",
    "pg_get_shmem_allocations",
    "pg_get_wal_resource_managers",
    "pg_hba_file_rules",
    "pg_ident_file_mappings",
    "pg_import_system_collations",
    "pg_isolation_test_session_is_blocked",
    "pg_last_committed_xact",
    "pg_lock_status",
    "pg_log_backend_memory_contexts",
    "pg_log_standby_snapshot",
    "pg_logdir_ls",
    "pg_logical_emit_message",
    "pg_logical_slot_get_binary_changes",
    "pg_logical_slot_get_changes",
    "pg_logical_slot_peek_binary_changes",
    "pg_logical_slot_peek_changes",
    "pg_ls_archive_statusdir",
    "pg_ls_dir",
    "pg_ls_logdir",
    "pg_ls_logicalmapdir",
    "pg_ls_logicalsnapdir",
    "pg_ls_replslotdir",
    "pg_ls_summariesdir",
    "pg_ls_tmpdir",
    "pg_ls_waldir",
    "pg_nextoid",
    "pg_notify",
    "pg_prepared_xact",
    "pg_prewarm",
    "pg_promote",
    "pg_read_binary_file",
    "pg_read_file",
    "pg_read_file_old",
    "pg_reload_conf",
    "pg_replication_origin_advance",
    "pg_replication_origin_create",
    "pg_replication_origin_drop",
    "pg_replication_origin_progress",
    "pg_replication_origin_session_is_setup",
    "pg_replication_origin_session_progress",
    "pg_replication_origin_session_reset",
    "pg_replication_origin_session_setup",
    "pg_replication_origin_xact_reset",
    "pg_replication_origin_xact_setup",
    "pg_replication_slot_advance",
    "pg_restore_attribute_stats",
    "pg_restore_relation_stats",
    "pg_rotate_logfile",
    "pg_rotate_logfile_old",
    "pg_sequence_last_value",
    "pg_show_all_file_settings",
    "pg_show_replication_origin_status",
    "pg_sleep",
    "pg_sleep_for",
    "pg_sleep_until",
    "pg_start_backup",
    "pg_stat_clear_snapshot",
    "pg_stat_file",
    "pg_stat_force_next_flush",
    "pg_stat_get_recovery_prefetch",
    "pg_stat_get_xact_blocks_fetched",
    "pg_stat_get_xact_blocks_hit",
    "pg_stat_get_xact_function_calls",
    "pg_stat_get_xact_function_self_time",
    "pg_stat_get_xact_function_total_time",
    "pg_stat_get_xact_numscans",
    "pg_stat_get_xact_tuples_deleted",
    "pg_stat_get_xact_tuples_fetched",
    "pg_stat_get_xact_tuples_hot_updated",
    "pg_stat_get_xact_tuples_inserted",
    "pg_stat_get_xact_tuples_returned",
    "pg_stat_get_xact_tuples_updated",
    "pg_stat_have_stats",
    "pg_stat_reset",
    "pg_stat_reset_backend_stats",
    "pg_stat_reset_replication_slot",
    "pg_stat_reset_shared",
    "pg_stat_reset_single_function_counters",
    "pg_stat_reset_single_table_counters",
    "pg_stat_reset_slru",
    "pg_stat_reset_subscription_stats",
    "pg_stat_statements_reset",
    "pg_stop_backup",
    "pg_stop_making_pinned_objects",
    "pg_switch_wal",
    "pg_switch_xlog",
    "pg_sync_replication_slots",
    "pg_terminate_backend",
    "pg_try_advisory_lock",
    "pg_try_advisory_lock_shared",
    "pg_try_advisory_xact_lock",
    "pg_try_advisory_xact_lock_shared",
    "pg_wal_replay_pause",
    "pg_wal_replay_resume",
    "pg_wal_replay_wait",
    "pg_wal_summary_contents",
    "pg_xact_commit_timestamp",
    "pg_xact_commit_timestamp_origin",
    "pg_xact_status",
    "pg_xlog_replay_pause",
    "pg_xlog_replay_resume",
    "plpgsql_call_handler",
    "plpgsql_inline_handler",
    "plpgsql_validator",
    "ri_fkey_cascade_del",
    "ri_fkey_cascade_upd",
    "ri_fkey_check_ins",
    "ri_fkey_check_upd",
    "ri_fkey_noaction_del",
    "ri_fkey_noaction_upd",
    "ri_fkey_restrict_del",
    "ri_fkey_restrict_upd",
    "ri_fkey_setdefault_del",
    "ri_fkey_setdefault_upd",
    "ri_fkey_setnull_del",
    "ri_fkey_setnull_upd",
    "set_config",
    "setseed",
    "setval",
    "spghandler",
    "suppress_redundant_updates_trigger",
    "system",
    "tsvector_update_trigger",
    "tsvector_update_trigger_column",
    "txid_status",
    "unique_key_recheck",
};

// Sorted as above.
constexpr std::array<std::string_view, 31> kHarmlessVolatile = {
    "clock_timestamp",
    "current_query",
    "currval",
    "gen_random_uuid",
    "lastval",
    "pg_blocking_pids",
    "pg_current_wal_flush_lsn",
    "pg_current_wal_insert_lsn",
    "pg_current_wal_lsn",
    "pg_database_size",
    "pg_get_wal_replay_pause_state",
    "pg_indexes_size",
    "pg_is_in_recovery",
    "pg_is_wal_replay_paused",
    "pg_jit_available",
    "pg_last_wal_receive_lsn",
    "pg_last_wal_replay_lsn",
    "pg_last_xact_replay_timestamp",
    "pg_notification_queue_usage",
    "pg_partition_ancestors",
    "pg_partition_tree",
    "pg_relation_size",
    "pg_safe_snapshot_blocking_pids",
    "pg_table_size",
    "pg_tablespace_size",
    "pg_total_relation_size",
    "random",
    "random_normal",
    "timeofday",
    "uuidv4",
    "uuidv7",
};

// The match is exact and needs bytewise order, where an underscore sorts before the lower-case
// letters: lo_unlink comes before loread. A name put in the wrong place can be missed without any
// error. The declared array size must grow with the list, as a size too large adds default entries
// at the end and breaks the order.
bool in_sorted(std::span<const std::string_view> list, std::string_view name) {
  return std::binary_search(list.begin(), list.end(), name);
}

using ParseResultPtr = std::unique_ptr<PgQueryParseResult, void (*)(PgQueryParseResult*)>;

// Puts the C result struct on the heap, so that one unique_ptr owns both the struct and the
// buffers it points to, on every way out of the caller.
ParseResultPtr parse(const std::string& sql) {
  return ParseResultPtr(new PgQueryParseResult(pg_query_parse(sql.c_str())), [](PgQueryParseResult* r) {
    // The library frees what the struct points to, not the struct, so this comes first and the
    // delete second.
    pg_query_free_parse_result(*r);
    delete r;
  });
}

// The last part of a FuncCall's name: its String node's value.
std::optional<std::string> call_name(const nlohmann::json& call) {
  const auto names = call.find("funcname");
  if (names == call.end() || !names->is_array() || names->empty()) return std::nullopt;
  // A qualified name has one node per part, and only the last is kept: pg_catalog.pg_sleep gives
  // pg_sleep. The schema plays no role, so a function of the same name in another schema is
  // refused as well.
  const nlohmann::json& last = names->back();
  const auto string = last.find("String");
  if (string == last.end() || !string->is_object()) return std::nullopt;
  // Releases of the parser differ in the key that holds a String node's text, so both are tried.
  for (const char* key : {"sval", "str"}) {
    const auto value = string->find(key);
    if (value != string->end() && value->is_string()) return value->get<std::string>();
  }
  return std::nullopt;
}

std::optional<RefusedFunction> refused(std::string name) {
  // The lists are in lower case. A quoted name in mixed case is folded too, although the server
  // would keep its case, so "Pg_Sleep" is refused like pg_sleep.
  name = ascii_lower(name);
  // Looked up before the name is moved into the result below.
  const std::optional<RefusedFunctionKind> kind = postgres_function_refusal(name);
  if (!kind) return std::nullopt;
  return RefusedFunction{std::move(name), *kind};
}

// Every FuncCall node of the tree, walked without recursion: the parser's own
// depth limit bounds the tree, not this program's stack.
std::optional<RefusedFunction> refused_in_tree(const nlohmann::json& tree) {
  std::vector<const nlohmann::json*> pending{&tree};
  while (!pending.empty()) {
    // Refers to the node in the tree, not to the stack's slot, so it stays valid after the pop and
    // while children are pushed. The tree must not change during the walk.
    const nlohmann::json& node = *pending.back();
    pending.pop_back();
    if (node.is_object()) {
      // The node is an object with a FuncCall key, and the call's fields sit one level below it.
      if (const auto call = node.find("FuncCall"); call != node.end() && call->is_object()) {
        if (const std::optional<std::string> name = call_name(*call)) {
          if (auto found = refused(*name)) return found;
        }
      }
      // A call that is not refused is still descended into, so a refused one among its arguments
      // is found: lower(set_config(...)) yields set_config. Plain values are pushed as well and
      // fall through both branches when popped.
      for (auto it = node.rbegin(); it != node.rend(); ++it) pending.push_back(&*it);
    } else if (node.is_array()) {
      // Pushed in reverse because the stack gives back the last one first. Elements are thus
      // visited in order, each with its whole subtree before the next: SELECT pg_sleep(1),
      // nextval('s') reports pg_sleep.
      for (auto it = node.rbegin(); it != node.rend(); ++it) pending.push_back(&*it);
    }
  }
  return std::nullopt;
}

// Another server's syntax: any name followed by "(" counts as a call. A Unicode-escaped quoted
// name (U&"...") is not decoded here and is refused as it stands.
std::optional<RefusedFunction> refused_in_tokens(const std::string& sql) {
  const std::optional<std::vector<SqlToken>> tokens = lex_sql(sql, sql_lex_options(SqlDialect::Postgres));
  // The server's own reading ends in the same unclosed string or comment, and refuses the text.
  if (!tokens) return std::nullopt;
  const std::vector<SqlToken>& t = *tokens;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != SqlTokenKind::Word && t[i].kind != SqlTokenKind::QuotedIdentifier) continue;
    // The escaped form arrives as three tokens: the word U, the sign & and the quoted identifier.
    // This test stands before the one for a parenthesis, so such a name is refused even where it
    // is not called. The reported name is the source text from the U to the closing quote.
    if (t[i].kind == SqlTokenKind::QuotedIdentifier && i >= 2 && t[i - 1].kind == SqlTokenKind::Punct &&
        sql[t[i - 1].begin] == '&' && token_is_keyword(sql, t[i - 2], "U"))
      return RefusedFunction{sql.substr(t[i - 2].begin, t[i].end - t[i - 2].begin),
                             RefusedFunctionKind::Acts};
    // The last token has nothing after it and so cannot be a call; the bound is tested before the
    // next token is read. Of a qualified name only the last part stands before the parenthesis,
    // which matches what call_name keeps.
    if (i + 1 >= t.size() || t[i + 1].kind != SqlTokenKind::Punct || sql[t[i + 1].begin] != '(') continue;
    // Keywords and type names before a parenthesis, as in IN (1, 2) or varchar(10), get here too
    // and pass because the lists do not hold them.
    if (auto found = refused(identifier_value(sql, t[i]))) return found;
  }
  return std::nullopt;
}

}  // namespace

// Expects the name in lower case and without its schema, as refused() passes it; a caller from
// outside must fold it first, since nothing here does.
std::optional<RefusedFunctionKind> postgres_function_refusal(std::string_view name) {
  // A prefix test covers the whole family, such as dblink_exec and dblink_connect, without listing
  // each name.
  if (name.starts_with("dblink")) return RefusedFunctionKind::RunsSqlText;
  // Searched from end to end, so this short list does not depend on its order, unlike kActs.
  if (std::find(kRunsSqlText.begin(), kRunsSqlText.end(), name) != kRunsSqlText.end())
    return RefusedFunctionKind::RunsSqlText;
  if (in_sorted(kActs, name)) return RefusedFunctionKind::Acts;
  // Harmless volatile functions and unknown names, such as those a user defined, end here alike.
  return std::nullopt;
}

// The refusal never reads this list: adding a name here does not permit a function that kActs
// holds. The span points at constant data that lives as long as the program.
std::span<const std::string_view> postgres_harmless_volatile_functions() { return kHarmlessVolatile; }

std::optional<RefusedFunction> postgres_refused_function(const std::string& sql) {
  const ParseResultPtr result = parse(sql);
  // Syntax the built-in parser does not know, such as another server's, must not skip the check,
  // so the cruder token scan takes over.
  if (result->error || !result->parse_tree) return refused_in_tokens(sql);
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // sends to the token scan.
  const nlohmann::json tree = nlohmann::json::parse(result->parse_tree, nullptr, false);
  if (tree.is_discarded()) return refused_in_tokens(sql);
  // Once a tree exists its answer is final. Names that merely stand before a parenthesis, as a
  // table's name does before its column list, are then not mistaken for calls.
  return refused_in_tree(tree);
}

}  // namespace quillmere
