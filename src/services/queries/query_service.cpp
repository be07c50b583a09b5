/*
 * Implements saved queries and the default folder of QueryService, with the storage lock held
 * around the store calls. Writers that check a stored row or folder first keep the lock and an
 * immediate transaction from that check to the commit, and return the object they built in memory
 * for the store. The full list and the tree first try to create the default folder, under a
 * separate hold of the lock that has ended before they read.
 */
#include "services/queries/query_service.h"

#include <nlohmann/json.hpp>

#include "repositories/queries/folder_store.h"
#include "repositories/queries/saved_query_store.h"
#include "repositories/sqlite/transaction.h"
#include "services/queries/folder_checks.h"
#include "services/queries/query_errors.h"
#include "support/crypto/uuid.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {

namespace {

// White space alone counts as blank, but a name that passes is stored untrimmed.
void validate_query_name(const std::string& name) {
  if (trim_unicode_whitespace(name).empty()) throw blank_query_name_error();
}

}  // namespace

Json query_tree_to_json(const QueryTree& tree) {
  Json out = Json::object();
  out["folders"] = query_folder_list_to_json(tree.folders);
  out["queries"] = saved_query_list_to_json(tree.queries);
  return out;
}

std::string QueryService::ensure_default_folder() {
  // Looked up and stored under one hold of the lock, so two first listings store it once.
  const Storage::Lock db = storage_->lock();
  // The transaction is opened only when the folder is missing, so later listings start no write.
  if (!find_folder(db, std::string(kDefaultFolderId))) {
    Transaction tx(db, TransactionMode::Immediate);
    insert_folder_row(db, default_query_folder(utc_now()));
    tx.commit();
  }
  return std::string(kDefaultFolderId);
}

void QueryService::ensure_default_folder_quietly() {
  // Only AppError is swallowed; another exception still reaches the caller of the listing.
  try {
    ensure_default_folder();
  } catch (const AppError&) {
    // A listing shows what is stored even when the default folder cannot be written.
  }
}

std::vector<SavedQuery> QueryService::list() {
  ensure_default_folder_quietly();
  return list_all_saved_queries(storage_->lock());
}

// The connection is not looked at: the same saved queries are listed whichever one is given.
std::vector<SavedQuery> QueryService::list_by_connection(const std::string&) {
  return list_all_saved_queries(storage_->lock());
}

std::optional<SavedQuery> QueryService::get(const std::string& id) {
  return find_saved_query(storage_->lock(), id);
}

QueryTree QueryService::tree(const std::optional<std::string>& connection_id) {
  ensure_default_folder_quietly();
  const Storage::Lock db = storage_->lock();
  QueryTree tree;
  // The connection narrows the folders only; the queries are the full list in both cases. One lock
  // covers both reads, so they show the same state.
  tree.folders = connection_id ? list_folders_for_connection(db, *connection_id) : list_all_folders(db);
  tree.queries = list_all_saved_queries(db);
  return tree;
}

std::vector<SavedQuery> QueryService::list_recent(std::uint64_t limit) {
  return list_recent_saved_queries(storage_->lock(), limit);
}

std::vector<SavedQuery> QueryService::list_favorites() {
  return list_favorite_saved_queries(storage_->lock());
}

std::vector<SavedQuery> QueryService::list_by_folder(const std::string& folder_id) {
  return list_saved_queries_by_folder(storage_->lock(), folder_id);
}

std::vector<SavedQuery> QueryService::search(const std::string& term, const std::optional<std::string>&) {
  return search_saved_queries(storage_->lock(), term);
}

SavedQuery QueryService::create(const QueryFormData& form) {
  // A query without a folder is filed in the default one.
  const std::string folder_id = form.folder_id ? *form.folder_id : ensure_default_folder();
  validate_query_name(form.name);
  SavedQuery query;
  query.id = random_uuid_v4();
  query.name = form.name;
  query.query = form.query;
  query.query_language = form.query_language;
  query.description = form.description;
  query.folder_id = folder_id;
  query.position = form.position;
  query.tags = form.tags;
  query.created_at = query.updated_at = utc_now();
  const Storage::Lock db = storage_->lock();
  Transaction tx(db, TransactionMode::Immediate);
  // Checked inside the transaction that inserts, so the folder cannot be deleted in between.
  require_folder(db, query.folder_id);
  insert_saved_query(db, query);
  tx.commit();
  return query;
}

SavedQuery QueryService::update(const std::string& id, const QueryUpdateData& data) {
  // Read, merge and write under one hold of the lock, so an overlapping update cannot undo this
  // one's fields with the values it read before.
  const Storage::Lock db = storage_->lock();
  Transaction tx(db, TransactionMode::Immediate);
  std::optional<SavedQuery> stored = find_saved_query(db, id);
  if (!stored) throw query_not_found_error(id);
  SavedQuery merged = merge_query_update(std::move(*stored), data);
  // The merged name is tested, not the one in `data`, so an update without a name goes by the
  // stored one.
  validate_query_name(merged.name);
  merged.updated_at = utc_now();
  // A false answer is reported as a missing query, before the commit.
  if (!update_saved_query_row(db, merged)) throw AppError::from_kind(AppErrorKind::QUERY_007);
  tx.commit();
  return merged;
}

void QueryService::toggle_favorite(const std::string& id) {
  toggle_saved_query_favorite(storage_->lock(), id, utc_now());
}

// Without a target folder the query goes to the root, which require_folder lets through.
void QueryService::move_query(const std::string& id, const std::optional<std::string>& target_folder_id) {
  const Storage::Lock db = storage_->lock();
  Transaction tx(db, TransactionMode::Immediate);
  require_folder(db, target_folder_id);
  move_saved_query(db, id, target_folder_id, utc_now());
  tx.commit();
}

SavedQuery QueryService::duplicate(const std::string& id, const std::optional<std::string>& new_name,
                                   const std::optional<std::string>& target_folder_id) {
  const Storage::Lock db = storage_->lock();
  Transaction tx(db, TransactionMode::Immediate);
  std::optional<SavedQuery> source = find_saved_query(db, id);
  if (!source) throw AppError::from_kind(AppErrorKind::RES_001);
  require_folder(db, target_folder_id);
  SavedQuery copy = std::move(*source);
  copy.id = random_uuid_v4();
  // "Report" becomes "Report (Copy)" unless a name is given. The copy starts with the source's
  // fields, so a field that must not carry over, such as the run statistics, has to be reset here
  // by hand.
  copy.name = new_name ? *new_name : copy.name + " (Copy)";
  // Without a target the copy stays in the source's folder.
  if (target_folder_id) copy.folder_id = target_folder_id;
  copy.last_executed_at.reset();
  copy.execution_count.reset();
  copy.average_execution_time.reset();
  copy.created_at = copy.updated_at = utc_now();
  // Stored straight into its final folder.
  insert_saved_query(db, copy);
  tx.commit();
  return copy;
}

void QueryService::remove(const std::string& id) {
  const Storage::Lock db = storage_->lock();
  Transaction tx(db, TransactionMode::Immediate);
  // A count of 0 deleted rows means that the id matched nothing, which is an error here rather
  // than a silent success.
  if (delete_saved_query(db, id) == 0) throw AppError::from_kind(AppErrorKind::QUERY_007);
  tx.commit();
}

}  // namespace quillmere
