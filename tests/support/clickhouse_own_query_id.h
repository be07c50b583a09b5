#pragma once

#include <regex>
#include <string>
#include <vector>

#include "peers/http_peer.h"

namespace quillmere::testing {

// A ClickHouse request's query string with the id the provider gives a statement no caller tracks
// ("quillmere-" and a random UUID) written as "query_id=OWN", so that a test can compare it.
inline std::string own_query_id_as_word(const std::string& query) {
  static const std::regex own(
      "query_id=quillmere-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return std::regex_replace(query, own, "query_id=OWN");
}

// The peer's recorded requests, each query string as own_query_id_as_word writes it.
inline std::vector<RecordedRequest> with_own_query_ids_as_word(std::vector<RecordedRequest> requests) {
  for (RecordedRequest& request : requests) request.query = own_query_id_as_word(request.query);
  return requests;
}

}  // namespace quillmere::testing
