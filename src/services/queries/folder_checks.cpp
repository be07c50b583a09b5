/*
 * Turns a folder lookup that finds nothing into the QUERY_008 error, and lets an absent id pass
 * without a lookup.
 */
#include "services/queries/folder_checks.h"

#include "repositories/queries/folder_store.h"
#include "services/queries/query_errors.h"

namespace quillmere {

void require_folder(const Storage::Lock& db, const std::optional<std::string>& folder_id) {
  if (folder_id && !find_folder(db, *folder_id)) throw folder_not_found_error(*folder_id);
}

}  // namespace quillmere
