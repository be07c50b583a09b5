/*
 * Implements the folder half of QueryService on top of the row functions of the folder store.
 * Operations that check stored rows before they write take the storage lock, open an immediate
 * transaction, check, write and then commit, so the checks still hold when the row is written. An
 * error thrown on the way leaves the method before the commit.
 */
#include "repositories/queries/folder_store.h"
#include "repositories/queries/saved_query_store.h"
#include "repositories/sqlite/transaction.h"
#include "services/queries/folder_checks.h"
#include "services/queries/query_errors.h"
#include "services/queries/query_service.h"
#include "support/crypto/uuid.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {

namespace {

// Trimming serves the test only; the name is stored with its white space.
void validate_folder_name(const std::string& name) {
  if (trim_unicode_whitespace(name).empty()) throw blank_folder_name_error();
}

// Parent links are checked when they are written, so the stored chain stays a tree: a folder
// under itself or under one of its own descendants would close a cycle.
void refuse_cycle(const Storage::Lock& db, const std::string& id,
                  const std::optional<std::string>& parent_id) {
  if (!parent_id) return;
  if (*parent_id == id) throw folder_into_itself_error();
  // With A holding B and B holding C, moving A under C ends here, because A is an ancestor of C.
  if (folder_is_self_or_ancestor(db, id, *parent_id)) throw folder_into_subfolder_error();
}

}  // namespace

QueryFolder QueryService::create_folder(const QueryFolderFormData& form) {
  QueryFolder folder;
  folder.id = random_uuid_v4();
  folder.name = form.name;
  folder.parent_id = form.parent_id;
  folder.connection_id = form.connection_id;
  folder.position = form.position;
  folder.expanded = form.expanded;
  folder.description = form.description;
  folder.color = form.color;
  folder.icon = form.icon;
  validate_folder_name(folder.name);
  folder.created_at = folder.updated_at = utc_now();
  const Storage::Lock db = storage_->lock();
  Transaction tx(db, TransactionMode::Immediate);
  require_folder(db, folder.parent_id);
  insert_folder_row(db, folder);
  tx.commit();
  return folder;
}

std::optional<QueryFolder> QueryService::get_folder(const std::string& id) {
  // The temporary lock lives until the end of the full expression, so it covers the whole lookup.
  return find_folder(storage_->lock(), id);
}

std::vector<QueryFolder> QueryService::list_folders() {
  // This takes and releases the lock on its own, so it comes before the listing takes it.
  ensure_default_folder_quietly();
  return list_all_folders(storage_->lock());
}

QueryFolder QueryService::update_folder(const std::string& id, const QueryFolderUpdateData& data) {
  // One hold of the lock from the read to the write: an overlapping update keeps its fields.
  const Storage::Lock db = storage_->lock();
  Transaction tx(db, TransactionMode::Immediate);
  std::optional<QueryFolder> stored = find_folder(db, id);
  if (!stored) throw folder_not_found_error(id);
  QueryFolder merged = merge_folder_update(std::move(*stored), data);
  validate_folder_name(merged.name);
  // The check runs only when the update carries a parent, so renaming a folder does not look up
  // its ancestors.
  if (data.parent_id) refuse_cycle(db, id, merged.parent_id);
  merged.updated_at = utc_now();
  if (!update_folder_row(db, merged)) throw AppError::from_kind(AppErrorKind::QUERY_008);
  tx.commit();
  return merged;
}

void QueryService::move_folder(const std::string& id, const std::optional<std::string>& target_parent_id) {
  const Storage::Lock db = storage_->lock();
  Transaction tx(db, TransactionMode::Immediate);
  refuse_cycle(db, id, target_parent_id);
  require_folder(db, target_parent_id);
  set_folder_parent(db, id, target_parent_id, utc_now());
  tx.commit();
}

void QueryService::toggle_folder_expanded(const std::string& id, bool expanded) {
  set_folder_expanded(storage_->lock(), id, expanded, utc_now());
}

void QueryService::delete_folder(const std::string& id) {
  if (id == kDefaultFolderId) throw default_folder_delete_error();
  const Storage::Lock db = storage_->lock();
  Transaction tx(db, TransactionMode::Immediate);
  const std::vector<std::string> subtree = folder_subtree_ids(db, id);
  for (const std::string& folder : subtree) delete_saved_queries_in_folder(db, folder);
  // The reverse walk takes a list A, B, C as C, B, A, so with parents listed first no folder goes
  // before its children. The saved queries of the whole subtree are already deleted by then.
  for (auto folder = subtree.rbegin(); folder != subtree.rend(); ++folder) delete_folder_row(db, *folder);
  tx.commit();
}

}  // namespace quillmere
