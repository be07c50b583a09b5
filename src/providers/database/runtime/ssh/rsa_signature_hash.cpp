/*
 * Chooses the hash by walking a fixed preference table and testing each name against the server's
 * list, so the table's order decides and the order of the server's list does not.
 */
#include "providers/database/runtime/ssh/rsa_signature_hash.h"

#include <array>
#include <utility>

namespace quillmere {

namespace {

bool lists(std::string_view list, std::string_view name) {
  // Whole names are compared, so a longer name that merely contains one never matches. With
  // "ssh-rsa" find gives npos, end becomes 7 and the next start, 8, ends the loop.
  for (std::size_t start = 0; start <= list.size();) {
    const auto end = std::min(list.find(',', start), list.size());
    if (list.substr(start, end - start) == name) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

RsaSignatureHash select_rsa_signature_hash(std::optional<std::string_view> server_sig_algs) {
  constexpr std::array<std::pair<std::string_view, RsaSignatureHash>, 3> kPreference{{
      {"rsa-sha2-512", RsaSignatureHash::Sha512},
      {"rsa-sha2-256", RsaSignatureHash::Sha256},
      {"ssh-rsa", RsaSignatureHash::Sha1},
  }};
  if (server_sig_algs) {
    for (const auto& [name, hash] : kPreference) {
      if (lists(*server_sig_algs, name)) return hash;
    }
  }
  return RsaSignatureHash::Sha256;
}

}  // namespace quillmere
