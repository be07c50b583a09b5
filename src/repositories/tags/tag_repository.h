#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/connections/connection_tag.h"
#include "repositories/sqlite/storage.h"

namespace quillmere {

// The connection_tags table. Every operation takes the Storage lock itself and throws AppError
// SYS_003 with the step's message ("Failed to prepare query", "Failed to read tag row", "Failed to
// query tag", or the write's own) for a database failure.

// Every tag, by label compared byte by byte.
std::vector<ConnectionTag> repo_list_tags(Storage& storage);
std::optional<ConnectionTag> repo_find_tag(Storage& storage, const std::string& id);
// Each write runs in an immediate transaction of its own; `now` is the stored time text.
void repo_insert_tag(Storage& storage, const std::string& id, const ConnectionTagFormData& form,
                     const std::string& now);
void repo_update_tag(Storage& storage, const std::string& id, const ConnectionTagFormData& form,
                     const std::string& now);
// A missing id changes nothing.
void repo_delete_tag(Storage& storage, const std::string& id);

}  // namespace quillmere
