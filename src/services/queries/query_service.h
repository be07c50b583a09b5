#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/queries/query_folder.h"
#include "domain/queries/query_forms.h"
#include "domain/queries/saved_query.h"

namespace quillmere {

class Storage;

// The listing of the saved-query panel: the folders and every saved query, flat; the front end
// nests them by parent and folder id.
struct QueryTree {
  std::vector<QueryFolder> folders;
  std::vector<SavedQuery> queries;
};

// {"folders": [...], "queries": [...]}.
Json query_tree_to_json(const QueryTree& tree);

// Saved queries and their folders in the application database. Holds only the Storage handle;
// every operation takes its lock (a read-merge-write once, in one transaction) and throws
// AppError: SYS_004 for SQLite failures, TX_002 / TX_003 for transactions, and the errors named
// below. Thread-safe.
class QueryService {
 public:
  explicit QueryService(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}

  // Listings. `list` and `tree` first make sure the default folder exists (a failure there is
  // ignored); saved queries belong to no connection, so the connection filters only folders.
  std::vector<SavedQuery> list();
  std::vector<SavedQuery> list_by_connection(const std::string& connection_id);
  std::optional<SavedQuery> get(const std::string& id);
  QueryTree tree(const std::optional<std::string>& connection_id);
  std::vector<SavedQuery> list_recent(std::uint64_t limit);
  std::vector<SavedQuery> list_favorites();
  std::vector<SavedQuery> list_by_folder(const std::string& folder_id);
  std::vector<SavedQuery> search(const std::string& term, const std::optional<std::string>& connection_id);

  // Writes. A blank name fails with VALID_004; an unknown id with QUERY_007 (update: "Query {}
  // not found"); toggle and move of an unknown id change nothing.
  SavedQuery create(const QueryFormData& form);
  SavedQuery update(const std::string& id, const QueryUpdateData& data);
  void toggle_favorite(const std::string& id);
  void move_query(const std::string& id, const std::optional<std::string>& target_folder_id);
  // The copy ("{} (Copy)" without a new name) in its final folder, in one transaction; an unknown
  // id fails with RES_001, a target folder that names nothing with SYS_004 and leaves no copy.
  SavedQuery duplicate(const std::string& id, const std::optional<std::string>& new_name,
                       const std::optional<std::string>& target_folder_id);
  void remove(const std::string& id);

  // Folders. A blank name fails with VALID_004; a parent that is the folder itself or below it
  // with QUERY_009; the default folder cannot be deleted (RES_008).
  QueryFolder create_folder(const QueryFolderFormData& form);
  std::optional<QueryFolder> get_folder(const std::string& id);
  std::vector<QueryFolder> list_folders();
  QueryFolder update_folder(const std::string& id, const QueryFolderUpdateData& data);
  void move_folder(const std::string& id, const std::optional<std::string>& target_parent_id);
  void toggle_folder_expanded(const std::string& id, bool expanded);
  // The folder, every folder below it and every saved query filed in any of them.
  void delete_folder(const std::string& id);

 private:
  // The id of the default folder, storing it first when it is missing.
  std::string ensure_default_folder();
  void ensure_default_folder_quietly();

  std::shared_ptr<Storage> storage_;
};

}  // namespace quillmere
