#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/queries/query_folder.h"
#include "repositories/sqlite/storage.h"

namespace quillmere {

// Statements of the query_folders table, run under a lock the caller holds. Each throws AppError:
// SYS_004 with SQLite's text for any failure (a parent or connection that names nothing fails on
// its foreign key); a row that cannot be read fails the whole list.

// By position (none first), then name byte by byte.
std::vector<QueryFolder> list_all_folders(const Storage::Lock& db);
// The folders of the connection and those of none, in the same order.
std::vector<QueryFolder> list_folders_for_connection(const Storage::Lock& db,
                                                     const std::string& connection_id);
std::optional<QueryFolder> find_folder(const Storage::Lock& db, const std::string& id);

// Stores every column; an absent flag is stored as 0 (the record keeps it absent).
void insert_folder_row(const Storage::Lock& db, const QueryFolder& folder);
// Every column but id and created_at; false when no row has the id.
bool update_folder_row(const Storage::Lock& db, const QueryFolder& folder);
// A missing id changes nothing.
void set_folder_parent(const Storage::Lock& db, const std::string& id,
                       const std::optional<std::string>& parent_id, UtcDateTime now);
void set_folder_expanded(const Storage::Lock& db, const std::string& id, bool expanded, UtcDateTime now);
void delete_folder_row(const Storage::Lock& db, const std::string& id);

// The id followed by every folder below it, depth first, each before the folders under it. Every
// folder is visited once, so a cycle already stored in the parent chain still ends.
std::vector<std::string> folder_subtree_ids(const Storage::Lock& db, const std::string& id);
// True when `folder_id` is `candidate` or one of its ancestors: making `candidate` its parent would
// close a cycle. The walk up the chain visits each folder once.
bool folder_is_self_or_ancestor(const Storage::Lock& db, const std::string& folder_id,
                                const std::string& candidate);

}  // namespace quillmere
