#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/value_reader.h"

namespace quillmere {

class ConnectionService;
class TagService;

// What the import does with a payload connection whose name is already in use.
enum class ConflictStrategy : std::uint8_t {
  Skip,       // leave the stored one alone; counted as skipped, no warning
  Overwrite,  // update the stored one of that name in place
  KeepBoth,   // create it as "Name (n)"
};

template <>
struct JsonEnumNames<ConflictStrategy> {
  static constexpr std::string_view names[] = {"skip", "overwrite", "keep_both"};
};

struct ImportResult {
  std::uint32_t connections_imported = 0;
  std::uint32_t connections_skipped = 0;  // unusable elements, skipped names, failed writes
  std::uint32_t connections_overwritten = 0;
  std::uint32_t groups_created = 0;
  std::uint32_t tags_imported = 0;
  std::vector<std::string> warnings;  // one per problem, in the order they arose
};

// Opens the envelope and merges its tags (by lower-cased label), groups (by name and parent) and
// connections (by name) into the catalogue; tags, groups and overwrites are one store operation
// each, the new connections are written together in one transaction. A failing item becomes a
// warning. Plain secrets reach the catalogue only through the connection service, which seals them.
// An overwritten connection keeps its read-only flag: the file carries none, and clearing it would
// silently lift the guard on the stored connection. Throws AppError: the envelope's errors (nothing
// written), and a failing read of the stored tags, groups or connections (earlier writes stay).
ImportResult import_encrypted(ConnectionService& connections, TagService& tags, std::string_view envelope,
                              std::string_view password, ConflictStrategy strategy);

}  // namespace quillmere
