#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace quillmere {

enum class MetadataStatus : std::uint8_t {
  Found = 0,
  Unsupported = 1,       // the provider keeps no such metadata
  PermissionDenied = 2,  // the server refused the metadata query for lack of privilege
};

// The answer of a metadata load (column descriptors, primary-key column names). `items` is
// meaningful only when the status is Found.
template <class T>
struct MetadataAnswer {
  MetadataStatus status = MetadataStatus::Unsupported;
  std::vector<T> items;

  static MetadataAnswer found(std::vector<T> items) {
    return MetadataAnswer{MetadataStatus::Found, std::move(items)};
  }
  static MetadataAnswer unsupported() { return MetadataAnswer{MetadataStatus::Unsupported, {}}; }
  static MetadataAnswer permission_denied() { return MetadataAnswer{MetadataStatus::PermissionDenied, {}}; }

  bool is_found() const { return status == MetadataStatus::Found; }
  bool operator==(const MetadataAnswer&) const = default;
};

}  // namespace quillmere
