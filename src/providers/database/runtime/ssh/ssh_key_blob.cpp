/*
 * Converts between raw public key blobs and libssh keys, with base64 as the form in between
 * because libssh's import and export calls used here take and give that. The type name is read
 * straight from the blob in both directions.
 */
#include "providers/database/runtime/ssh/ssh_key_blob.h"

#include "providers/database/runtime/ssh/ssh_handles.h"
#include "support/crypto/base64.h"

namespace quillmere {

namespace {

struct CharFree {
  void operator()(char* text) const { ssh_string_free_char(text); }
};

// The SSH string the blob starts with: its type name.
std::optional<std::string> leading_name(std::string_view blob) {
  if (blob.size() < 4) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
  // The length is four bytes, most significant first: 00 00 00 07 followed by "ssh-rsa" gives 7.
  const std::size_t length =
      (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3];
  // Compared with the bytes left after the prefix; the size check above keeps the subtraction from
  // wrapping.
  if (length > blob.size() - 4) return std::nullopt;
  return std::string(blob.substr(4, length));
}

}  // namespace

std::optional<std::string> ssh_key_blob_type(std::string_view blob) {
  auto name = leading_name(blob);
  if (!name) return std::nullopt;
  const ssh_keytypes_e type = ssh_key_type_from_name(name->c_str());
  if (type == SSH_KEYTYPE_UNKNOWN) return std::nullopt;
  ssh_key raw = nullptr;
  const std::string base64 = base64_encode(as_bytes(blob));
  if (ssh_pki_import_pubkey_base64(base64.c_str(), type, &raw) != SSH_OK) return std::nullopt;
  // The import serves only as a check, and the key is freed on return.
  SshKeyPtr key(raw);
  return name;
}

std::optional<HostPublicKey> ssh_public_key_of(ssh_key key) {
  char* raw = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &raw) != SSH_OK || !raw) return std::nullopt;
  // libssh allocated the text, so its own function must free it, on the early returns too.
  std::unique_ptr<char, CharFree> base64(raw);
  Base64Decoded decoded = base64_decode(base64.get());
  if (!decoded.error.empty()) return std::nullopt;
  HostPublicKey out;
  out.blob.assign(decoded.bytes.begin(), decoded.bytes.end());
  auto name = leading_name(out.blob);
  if (!name) return std::nullopt;
  out.type = std::move(*name);
  return out;
}

}  // namespace quillmere
