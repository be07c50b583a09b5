#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/connections/connection_config_json.h"
#include "services/crypto/aes_gcm_credential_cipher.h"
#include "support/crypto/aes_gcm.h"
#include "support/crypto/base64.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

Key32 key_of(std::uint8_t first) {
  Key32 key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

const AesGcmCredentialCipher& cipher() {
  static const AesGcmCredentialCipher instance(key_of(0));
  return instance;
}
const AesGcmCredentialCipher& other_cipher() {
  static const AesGcmCredentialCipher instance(key_of(1));
  return instance;
}

// The error an operation throws, or a marker when it does not throw.
template <class F>
std::pair<std::string, std::string> error_of(F f) {
  try {
    f();
  } catch (const AppError& e) {
    return {e.code(), e.message()};
  }
  return {"none", ""};
}

// The walks take records; the cases are easier to write and compare in their JSON form.
Json seal(const Json& config) {
  return connection_config_to_value(cipher().encrypt_config_secrets(connection_config_from_value(config)));
}
Json unseal(const Json& config) {
  return connection_config_to_value(cipher().decrypt_config_secrets(connection_config_from_value(config)));
}
Json unseal_leniently(const Json& config) {
  return connection_config_to_value(
      cipher().decrypt_config_secrets_lenient(connection_config_from_value(config)));
}

std::string sealed_payload(ByteView payload) { return "enc:v2:" + base64_encode(payload); }

TEST(CredentialCipher, SealsEightBytesIntoFiftyFiveCharacters) {
  const std::string a = cipher().encrypt("hunter22");
  const std::string b = cipher().encrypt("hunter22");
  EXPECT_EQ(a.size(), 55u);
  EXPECT_EQ(a.rfind("enc:v2:", 0), 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(cipher().decrypt(a), "hunter22");
  EXPECT_EQ(cipher().decrypt(b), "hunter22");
  EXPECT_EQ(cipher().encrypt(""), "");
  EXPECT_EQ(cipher().decrypt(""), "");
}

// Computed with Python's cryptography: AESGCM(bytes(range(32))), nonce bytes(range(100, 112)).
TEST(CredentialCipher, OpensATextSealedByAnotherImplementation) {
  EXPECT_EQ(cipher().decrypt("enc:v2:ZGVmZ2hpamtsbW5vIG6wEhybZKyVqlr7uc9PXhzYJwYxziSa"), "hunter22");
  EXPECT_EQ(cipher().decrypt("enc:v2:ZGVmZ2hpamtsbW5vONh6FQrJIV2IEDvIOPn5An1hbTXnPas5keoipyEjBQ=="),
            "p\xc3\xa4ss w\xc3\xb6rd \xe2\x9c\x93");
}

TEST(CredentialCipher, LeavesSealedTextsSealedOnce) {
  const std::string sealed = cipher().encrypt("secret");
  EXPECT_EQ(cipher().encrypt(sealed), sealed);
  const std::string foreign = other_cipher().encrypt("x");
  EXPECT_EQ(cipher().encrypt(foreign), foreign) << "a text sealed under any key stays as it is";
  // Texts that merely begin like a sealed one are the user's secrets: sealed, and they round-trip.
  for (const char* text : {"enc:v1:legacy", "enc:v2:", "enc:v2:abc", "enc:v2:AAAA"}) {
    const std::string once = cipher().encrypt(text);
    EXPECT_NE(once, text);
    EXPECT_EQ(cipher().decrypt(once), text);
  }
}

TEST(CredentialCipher, DecryptTable) {
  const std::string good = cipher().encrypt("hunter22");
  std::string damaged = good;
  damaged[20] = damaged[20] == 'A' ? 'B' : 'A';
  Bytes short_payload(20, 7);  // a nonce and less than a tag
  const GcmNonce nonce{};
  Bytes not_utf8(nonce.begin(), nonce.end());
  const Bytes body = aes256_gcm_seal(key_of(0), nonce, ByteView(as_bytes("ok\xff")));
  not_utf8.insert(not_utf8.end(), body.begin(), body.end());

  const std::string wrong = "AES-GCM decrypt failed (wrong key or corrupted data): ";
  const std::string scheme =
      "credential is encrypted under an unsupported scheme (legacy or unknown version)";
  struct Case {
    std::string input;
    std::string code;
    std::string message_start;
  };
  const Case cases[] = {
      {"plain", "none", ""},
      {"ENC:v2:abc", "none", ""},
      {"enc", "none", ""},
      {"enc:v1:abc", "ENC_002", scheme},
      {"enc:", "ENC_002", scheme},
      {"enc:v2", "ENC_002", scheme},
      {"enc:v2:", "ENC_005", "Encrypted data too short: 0 bytes (minimum 12)"},
      {"enc:v2:" + base64_encode(Bytes(11, 1)), "ENC_005", "Encrypted data too short: 11 bytes (minimum 12)"},
      {good.substr(0, good.size() - 1), "ENC_005", "Base64 decode failed: "},
      {other_cipher().encrypt("hunter22"), "ENC_002", wrong},
      {damaged, "ENC_002", wrong},
      {sealed_payload(Bytes(12, 0)), "ENC_002", wrong},
      {sealed_payload(short_payload), "ENC_002", wrong},
      {sealed_payload(not_utf8), "ENC_002", "UTF-8 conversion failed: "},
  };
  for (const auto& c : cases) {
    const auto [code, message] = error_of([&] { cipher().decrypt(c.input); });
    EXPECT_EQ(code, c.code) << c.input;
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << c.input << " -> " << message;
  }
  EXPECT_EQ(cipher().decrypt("ENC:v2:abc"), "ENC:v2:abc");
}

Json full_config() {
  return Json::parse(R"({
    "type": "postgresql", "host": "db", "connectionString": "postgres://u:pw@db/x",
    "auth": {"type": "password", "username": "u", "password": "pw", "apiKey": "ak",
             "token": "tk", "certificate": "cert", "privateKey": "pk",
             "credentials": {"k": [1, 2]}, "region": "eu", "accessKeyId": "AKIA",
             "secretAccessKey": "sak", "sessionToken": "st", "profile": "p", "hasPassword": true},
    "ssl": {"mode": "require", "caCert": "ca", "clientCert": "cc", "clientKey": "ck",
            "clientKeyPassword": "ckp"},
    "sshTunnel": {"enabled": true, "host": "h", "port": 22, "username": "s",
                  "authMethod": "privateKey", "password": "sp", "privateKey": "spk",
                  "privateKeyPath": "/k", "passphrase": "pp", "hasPassphrase": true}
  })");
}

const char* const kSecretPointers[] = {
    "/connectionString",     "/auth/password",         "/auth/apiKey",        "/auth/token",
    "/auth/certificate",     "/auth/privateKey",       "/auth/credentials",   "/auth/secretAccessKey",
    "/auth/sessionToken",    "/ssl/clientKeyPassword", "/sshTunnel/password", "/sshTunnel/privateKey",
    "/sshTunnel/passphrase",
};

TEST(CredentialCipher, SealsExactlyTheSecretFields) {
  const Json plain = full_config();
  const Json sealed = seal(plain);
  EXPECT_EQ(plain, full_config()) << "argument changed";
  Json without_secrets = sealed;
  Json plain_without = plain;
  for (const char* pointer : kSecretPointers) {
    const auto& value = sealed.at(Json::json_pointer(pointer));
    ASSERT_TRUE(value.is_string()) << pointer;
    EXPECT_EQ(value.get<std::string>().rfind("enc:v2:", 0), 0u) << pointer;
    without_secrets[Json::json_pointer(pointer)] = nullptr;
    plain_without[Json::json_pointer(pointer)] = nullptr;
  }
  EXPECT_EQ(without_secrets, plain_without) << "a field that is not secret changed";
  EXPECT_EQ(unseal(sealed), plain);

  // Sealing an already sealed configuration changes nothing, so one unseal still suffices.
  EXPECT_EQ(seal(sealed), sealed);
}

TEST(CredentialCipher, CredentialsKeepTheirJsonShape) {
  Json config = {{"type", "mongodb"}, {"auth", {{"type", "none"}, {"credentials", "not json"}}}};
  EXPECT_EQ(unseal(config), config);
  const Json sealed = seal(config);
  EXPECT_EQ(unseal(sealed), config);
  config["auth"]["credentials"] = 42;  // never sealed, not a string: left alone
  EXPECT_EQ(unseal(config), config);
}

TEST(CredentialCipher, LenientUnsealDropsWhatItCannotRead) {
  Json sealed = seal(full_config());
  sealed["sshTunnel"]["password"] = other_cipher().encrypt("sp");

  const auto [code, message] = error_of([&] { unseal(sealed); });
  EXPECT_EQ(code, "ENC_002");

  const Json lenient = unseal_leniently(sealed);
  Json expected = full_config();
  expected["sshTunnel"].erase("password");
  expected["credentialsNeedReentry"] = true;
  EXPECT_EQ(lenient, expected);

  Json good = seal(full_config());
  EXPECT_FALSE(unseal_leniently(good).contains("credentialsNeedReentry"));
  good["credentialsNeedReentry"] = true;
  EXPECT_EQ(unseal_leniently(good)["credentialsNeedReentry"], true);
}

TEST(CredentialCipher, VerificationToken) {
  const std::string token = cipher().create_verification_token();
  EXPECT_EQ(token.size(), 83u);
  EXPECT_TRUE(cipher().verify_token(token));
  EXPECT_TRUE(cipher().verify_token(kKeyVerificationText));
  EXPECT_FALSE(other_cipher().verify_token(token));
  EXPECT_FALSE(cipher().verify_token(cipher().encrypt("another text")));
  EXPECT_FALSE(cipher().verify_token(token.substr(0, 40)));
  EXPECT_FALSE(cipher().verify_token(""));
}

}  // namespace
}  // namespace quillmere
