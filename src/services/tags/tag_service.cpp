/*
 * Hands each tag operation to the repository over a shared Storage. Creating and updating write
 * first and then read the row back by id, so the caller gets the stored tag, not an echo of the
 * form.
 */
#include "services/tags/tag_service.h"

#include "repositories/history/history_insert.h"
#include "repositories/tags/tag_repository.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error.h"

namespace quillmere {

TagService::TagService(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}

std::vector<ConnectionTag> TagService::list() { return repo_list_tags(*storage_); }

std::optional<ConnectionTag> TagService::get(const std::string& id) { return repo_find_tag(*storage_, id); }

ConnectionTag TagService::create(const ConnectionTagFormData& form) {
  const std::string id = "tag-" + random_uuid_v4();
  repo_insert_tag(*storage_, id, form, history_time_text(utc_now()));
  // Empty when another thread removed the tag after the insert.
  auto created = get(id);
  if (!created) throw AppError(AppErrorKind::RES_001, "Tag not found after creation");
  return std::move(*created);
}

ConnectionTag TagService::update(const std::string& id, const ConnectionTagFormData& form) {
  repo_update_tag(*storage_, id, form, history_time_text(utc_now()));
  auto updated = get(id);
  // An unknown id surfaces only here, as does a tag removed since the write.
  if (!updated) throw AppError(AppErrorKind::RES_001, "Tag not found after update");
  return std::move(*updated);
}

void TagService::remove(const std::string& id) { repo_delete_tag(*storage_, id); }

}  // namespace quillmere
