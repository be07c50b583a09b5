#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/connections/connection_tag.h"

namespace quillmere {

class Storage;

// The connection tags of the application database (table connection_tags). Thread-safe: each
// operation takes the Storage lock only around its own statements; create and update release it
// between the write and the read-back, which then shows the row as it is at that moment. Every
// operation throws AppError: SYS_003 with the step's message for a database failure, RES_001 when a
// written tag cannot be read back.
class TagService {
 public:
  explicit TagService(std::shared_ptr<Storage> storage);

  // Every tag, by label compared byte by byte (upper-case letters before lower-case ones).
  std::vector<ConnectionTag> list();
  std::optional<ConnectionTag> get(const std::string& id);
  // A new "tag-{uuid}" tag, both times now.
  ConnectionTag create(const ConnectionTagFormData& form);
  // New label and colour, updated_at now; RES_001 "Tag not found after update" for an unknown id.
  ConnectionTag update(const std::string& id, const ConnectionTagFormData& form);
  // Removes the row only; connections keep listing the id. An unknown id is no error.
  void remove(const std::string& id);

 private:
  std::shared_ptr<Storage> storage_;
};

}  // namespace quillmere
