#pragma once

#include <optional>
#include <string_view>

namespace quillmere {

enum class RsaSignatureHash { Sha512, Sha256, Sha1 };

// The RSA signature hash for a server that advertised `server_sig_algs` (the comma-separated
// "server-sig-algs" list of RFC 8308): the first of rsa-sha2-512, rsa-sha2-256 and ssh-rsa the
// list holds; SHA-256 when there is no list or it holds none of the three.
//
// libssh 0.10 signs RSA keys by the same preference from the same list and exposes neither the
// list nor the choice; it differs only for a server without the extension (or without any of the
// three names), where it signs with ssh-rsa (SHA-1) rather than SHA-256. OpenSSH servers since
// 7.4 always send the list.
RsaSignatureHash select_rsa_signature_hash(std::optional<std::string_view> server_sig_algs);

}  // namespace quillmere
