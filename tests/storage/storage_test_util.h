#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "repositories/sqlite/migrations.h"
#include "repositories/sqlite/storage.h"

namespace quillmere::testing_storage {

// A fresh directory under the system's temporary directory, removed with this object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The first `count` built-in migrations.
std::span<const Migration> migrations_up_to(int count);

// Opens with the given migrations while discarding the progress lines.
std::shared_ptr<Storage> open_quietly(const std::filesystem::path& path,
                                      std::span<const Migration> migrations = built_in_migrations());

// Runs statements on the open database; test data set-up.
void exec(Storage& storage, const std::string& sql);
// The first column of every row of `sql`, as text ("NULL" for null).
std::vector<std::string> column(Storage& storage, const std::string& sql);
std::string scalar(Storage& storage, const std::string& sql);

// Tables, columns, keys, indexes and triggers, one fact a line, in a stable order.
std::string dump_schema(Storage& storage);

int schema_version(Storage& storage);

}  // namespace quillmere::testing_storage
