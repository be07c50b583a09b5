#include "providers/database/runtime/ssh/ppk_key.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "support/crypto/base64.h"
#include "support/crypto/digest.h"

namespace quillmere {

namespace {

constexpr char kBadHex[] = "PuTTY key: bad hexadecimal value";
constexpr char kTruncated[] = "PuTTY key: the key data is truncated";

using Fail = std::runtime_error;

std::string_view trim_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The "Name: value" headers and the two Base64 blocks of the file.
struct PpkFile {
  int version = 0;
  std::string algorithm;
  std::map<std::string, std::string, std::less<>> headers;
  std::string public_blob;
  std::string private_blob;
};

std::string decode_base64(const std::string& text) {
  Base64Decoded decoded = base64_decode(text);
  if (!decoded.error.empty()) throw Fail("PuTTY key: bad Base64 data: " + decoded.error);
  return std::string(decoded.bytes.begin(), decoded.bytes.end());
}

PpkFile parse_ppk(std::string_view text) {
  PpkFile file;
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(trim_cr(text.substr(start, end - start)));
    start = end + 1;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto colon = lines[i].find(": ");
    if (colon == std::string_view::npos) continue;
    const std::string name(lines[i].substr(0, colon));
    const std::string value(lines[i].substr(colon + 2));
    if (name == "PuTTY-User-Key-File-2" || name == "PuTTY-User-Key-File-3") {
      file.version = name.back() - '0';
      file.algorithm = value;
    } else if (name == "Public-Lines" || name == "Private-Lines") {
      std::size_t count = 0;
      try {
        count = std::stoul(value);
      } catch (const std::exception&) {
        throw Fail("PuTTY key: bad " + name + " count");
      }
      if (count > lines.size() - i - 1) throw Fail("PuTTY key: the file ends inside the key data");
      std::string joined;
      for (std::size_t k = 0; k < count; ++k) joined += lines[i + 1 + k];
      (name == "Public-Lines" ? file.public_blob : file.private_blob) = decode_base64(joined);
      i += count;
    } else {
      file.headers[name] = value;
    }
  }
  if (file.version == 0) throw Fail("not a PuTTY key file of format 2 or 3");
  return file;
}

const std::string& header(const PpkFile& file, std::string_view name) {
  auto it = file.headers.find(name);
  if (it == file.headers.end()) throw Fail("PuTTY key: the " + std::string(name) + " line is missing");
  return it->second;
}

std::string hex_decode(const std::string& hex) {
  if (hex.size() % 2) throw Fail(kBadHex);
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    try {
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    } catch (const std::exception&) {
      throw Fail(kBadHex);
    }
  }
  return out;
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

void put_string(std::string& out, std::string_view value) {
  put_u32(out, static_cast<std::uint32_t>(value.size()));
  out += value;
}

// Reads SSH wire strings (and mpints, which are strings too) one after the other.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}
  std::string_view next() {
    if (data_.size() < 4) throw Fail(kTruncated);
    const auto* b = reinterpret_cast<const unsigned char*>(data_.data());
    const std::size_t length =
        (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3];
    if (length > data_.size() - 4) throw Fail(kTruncated);
    std::string_view out = data_.substr(4, length);
    data_.remove_prefix(4 + length);
    return out;
  }

 private:
  std::string_view data_;
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

std::string aes256_cbc_decrypt(const std::string& data, const unsigned char* key, const unsigned char* iv) {
  if (data.size() % 16) throw Fail("PuTTY key: the encrypted data is not a whole number of blocks");
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  std::string out(data.size() + 16, '\0');
  int written = 0;
  int final = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), dst, &written, reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst + written, &final) != 1) {
    throw Fail("PuTTY key: decryption failed");
  }
  out.resize(static_cast<std::size_t>(written + final));
  return out;
}

struct Keys {
  std::string cipher_key;  // 32 bytes
  std::string iv;          // 16 bytes
  std::string mac_key;
};

Keys derive_v2(const std::string& passphrase, bool encrypted) {
  Keys keys;
  if (encrypted) {
    for (std::uint32_t counter = 0; counter < 2; ++counter) {
      std::string input;
      put_u32(input, counter);
      input += passphrase;
      const Bytes hash = digest(DigestKind::Sha1, as_bytes(input));
      keys.cipher_key.append(hash.begin(), hash.end());
    }
    keys.cipher_key.resize(32);
    keys.iv.assign(16, '\0');
  }
  const Bytes mac_key = digest(DigestKind::Sha1, as_bytes("putty-private-key-file-mac-key" + passphrase));
  keys.mac_key.assign(mac_key.begin(), mac_key.end());
  return keys;
}

Keys derive_v3(const PpkFile& file, const std::string& passphrase) {
  const std::string& kdf = header(file, "Key-Derivation");
  argon2_type type;
  if (kdf == "Argon2id") {
    type = Argon2_id;
  } else if (kdf == "Argon2i") {
    type = Argon2_i;
  } else if (kdf == "Argon2d") {
    type = Argon2_d;
  } else {
    throw Fail("PuTTY key: unsupported key derivation " + kdf);
  }
  std::uint32_t memory = 0, passes = 0, lanes = 0;
  try {
    memory = static_cast<std::uint32_t>(std::stoul(header(file, "Argon2-Memory")));
    passes = static_cast<std::uint32_t>(std::stoul(header(file, "Argon2-Passes")));
    lanes = static_cast<std::uint32_t>(std::stoul(header(file, "Argon2-Parallelism")));
  } catch (const std::logic_error&) {  // stoul's invalid_argument and out_of_range
    throw Fail("PuTTY key: bad Argon2 parameters");
  }
  // A hostile file must not make us allocate without bound: PuTTY itself writes 8 MiB.
  if (memory > 1024 * 1024 || passes > 1000 || lanes > 64)
    throw Fail("PuTTY key: Argon2 parameters too large");
  const std::string salt = hex_decode(header(file, "Argon2-Salt"));
  unsigned char out[80];
  if (argon2_hash(passes, memory, lanes, passphrase.data(), passphrase.size(), salt.data(), salt.size(), out,
                  sizeof out, nullptr, 0, type, ARGON2_VERSION_13) != ARGON2_OK) {
    throw Fail("PuTTY key: Argon2 key derivation failed");
  }
  Keys keys{std::string(reinterpret_cast<char*>(out), 32), std::string(reinterpret_cast<char*>(out) + 32, 16),
            std::string(reinterpret_cast<char*>(out) + 48, 32)};
  OPENSSL_cleanse(out, sizeof out);
  return keys;
}

// The OpenSSH private fields of the key from PuTTY's public and private blobs.
std::string openssh_private_fields(const std::string& algorithm, const std::string& public_blob,
                                   const std::string& private_blob) {
  WireReader pub(public_blob);
  WireReader priv(private_blob);
  if (pub.next() != algorithm) throw Fail("PuTTY key: the public key does not match the key type");
  std::string out;
  put_string(out, algorithm);
  if (algorithm == "ssh-ed25519") {
    const auto public_key = pub.next();
    const auto secret = priv.next();
    if (public_key.size() != 32 || secret.size() != 32) throw Fail("PuTTY key: bad Ed25519 key");
    put_string(out, public_key);
    put_string(out, std::string(secret) + std::string(public_key));
  } else if (algorithm == "ssh-rsa") {
    const auto e = pub.next();
    const auto n = pub.next();
    const auto d = priv.next();
    const auto p = priv.next();
    const auto q = priv.next();
    const auto iqmp = priv.next();
    for (auto part : {n, e, d, iqmp, p, q}) put_string(out, part);
  } else if (algorithm.rfind("ecdsa-sha2-", 0) == 0) {
    const auto curve = pub.next();
    const auto point = pub.next();
    put_string(out, curve);
    put_string(out, point);
    put_string(out, priv.next());
  } else {
    throw Fail("PuTTY key: unsupported key type " + algorithm);
  }
  return out;
}

std::string openssh_text(const std::string& public_blob, const std::string& fields,
                         const std::string& comment) {
  std::string section;
  put_u32(section, 0x51554d4c);
  put_u32(section, 0x51554d4c);
  section += fields;
  put_string(section, comment);
  for (char pad = 1; section.size() % 8; ++pad) section += pad;
  std::string body("openssh-key-v1", 15);  // with its terminating zero byte
  put_string(body, "none");
  put_string(body, "none");
  put_string(body, "");
  put_u32(body, 1);
  put_string(body, public_blob);
  put_string(body, section);
  OPENSSL_cleanse(section.data(), section.size());
  const std::string base64 = base64_encode(as_bytes(body));
  OPENSSL_cleanse(body.data(), body.size());
  std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < base64.size(); i += 70) text += base64.substr(i, 70) + "\n";
  return text + "-----END OPENSSH PRIVATE KEY-----\n";
}

}  // namespace

bool is_ppk_key(std::string_view text) { return text.rfind("PuTTY-User-Key-File-", 0) == 0; }

std::string ppk_to_openssh_key(std::string_view text, const std::optional<std::string>& passphrase) {
  PpkFile file = parse_ppk(text);
  const std::string& encryption = header(file, "Encryption");
  const std::string& comment = header(file, "Comment");
  const bool encrypted = encryption == "aes256-cbc";
  if (!encrypted && encryption != "none") throw Fail("PuTTY key: unsupported encryption " + encryption);
  if (encrypted && !passphrase) throw Fail("the PuTTY key is encrypted and no passphrase was given");
  const std::string secret = encrypted ? *passphrase : std::string();

  Keys keys =
      file.version == 2 ? derive_v2(secret, encrypted) : (encrypted ? derive_v3(file, secret) : Keys{});
  std::string private_blob = file.private_blob;
  if (encrypted) {
    private_blob =
        aes256_cbc_decrypt(file.private_blob, reinterpret_cast<const unsigned char*>(keys.cipher_key.data()),
                           reinterpret_cast<const unsigned char*>(keys.iv.data()));
  }
  std::string mac_input;
  for (const std::string* part : {&std::as_const(file.algorithm), &encryption, &comment,
                                  &std::as_const(file.public_blob), &std::as_const(private_blob)}) {
    put_string(mac_input, *part);
  }
  const Bytes mac = hmac(file.version == 2 ? DigestKind::Sha1 : DigestKind::Sha256, as_bytes(keys.mac_key),
                         as_bytes(mac_input));
  const std::string expected = hex_decode(header(file, "Private-MAC"));
  const bool same =
      expected.size() == mac.size() && CRYPTO_memcmp(expected.data(), mac.data(), mac.size()) == 0;
  OPENSSL_cleanse(mac_input.data(), mac_input.size());
  OPENSSL_cleanse(keys.cipher_key.data(), keys.cipher_key.size());
  OPENSSL_cleanse(keys.mac_key.data(), keys.mac_key.size());
  if (!same) {
    OPENSSL_cleanse(private_blob.data(), private_blob.size());
    throw Fail(encrypted ? "wrong passphrase for the PuTTY key (its MAC does not match)"
                         : "the PuTTY key file is corrupt (its MAC does not match)");
  }
  std::string fields = openssh_private_fields(file.algorithm, file.public_blob, private_blob);
  OPENSSL_cleanse(private_blob.data(), private_blob.size());
  std::string out = openssh_text(file.public_blob, fields, comment);
  OPENSSL_cleanse(fields.data(), fields.size());
  return out;
}

}  // namespace quillmere
