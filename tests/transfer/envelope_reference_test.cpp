// The envelope against an independent implementation: the Python script beside this file (hashlib's
// PBKDF2, the cryptography package's AES-GCM) and the openssl command's PBKDF2.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "services/transfer/export_envelope.h"
#include "support/expect_app_error.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

const std::string kScript = std::string(QM_SOURCE_DIR) + "/tests/transfer/envelope_reference.py";
// The salt is 16 bytes and the IV 12, the sizes the core itself writes. Fixed values make each
// text sealed by the script repeatable.
constexpr const char* kSaltHex = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kIvHex = "a0a1a2a3a4a5a6a7a8a9aaab";
constexpr const char* kPayload =
    R"({"tags":[{"id":"t1","label":"Prod","color":"#f00"}],"groups":[],"connections":[{"name":"Ä"}]})";

// Standard output of a shell command whose arguments this file controls; `input` goes to its
// standard input through a file.
std::string run(const std::string& command, const std::string& input = "") {
  // This must stay in scope until the command has ended, because the shell reads its standard
  // input from a file in the directory.
  TempDir dir;
  const auto in = dir.write_file("in", input);
  std::string out;
  FILE* pipe = ::popen((command + " < '" + in.string() + "'").c_str(), "r");
  // Without a pipe the output is empty, which then fails the caller's comparison.
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // A non-zero exit status fails the test without stopping it, and the output read so far is still
  // returned.
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

// The arguments go to the shell as they are, so callers put quotes around passwords and other
// values that may be empty or hold spaces.
std::string script(const std::string& args, const std::string& input = "") {
  return run("python3 '" + kScript + "' " + args, input);
}

std::string hex(const Key32& key) {
  std::string out;
  for (std::uint8_t b : key) out += fmt::format("{:02x}", b);
  return out;
}

// Takes two digits at a time, so "00ff" becomes the bytes 0 and 255. Empty text gives no bytes,
// and an odd last digit is dropped.
Bytes from_hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(EnvelopeReference, DerivedKeyMatchesOpensslAndPython) {
  struct Case {
    const char* password;
    const char* salt_hex;
  };
  // The cases vary the password with inner and trailing spaces and non-ASCII letters, and the salt
  // with lengths of 16, 2 and 8 bytes.
  for (const Case& c :
       {Case{"correct horse", kSaltHex}, Case{"pässwörd ", "00ff"}, Case{"x", "0011223344556677"}}) {
    SCOPED_TRACE(c.password);
    const std::string key = hex(derive_export_key(c.password, from_hex(c.salt_hex)));
    std::string openssl = run(std::string("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt 'pass:") +
                              c.password + "' -kdfopt hexsalt:" + c.salt_hex + " -kdfopt iter:100000 PBKDF2");
    // The openssl command prints upper-case pairs with colons between them and a newline, such as
    // 0A:1B. Removing the separators and lowering the case gives the form that hex() returns,
    // 0a1b.
    std::erase(openssl, ':');
    std::erase(openssl, '\n');
    // tolower is undefined for negative values, so each character passes through unsigned char
    // first.
    for (auto& ch : openssl) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(key, openssl);
    EXPECT_EQ(key, script(std::string("derive '") + c.password + "' " + c.salt_hex));
  }
}

TEST(EnvelopeReference, CoreOpensWhatPythonSealed) {
  const std::string text = script(std::string("seal 'pw' ") + kSaltHex + " " + kIvHex, kPayload);
  const ImportPayload payload = open_export_envelope(text, "pw");
  ASSERT_EQ(payload.tags.size(), 1u);
  EXPECT_EQ(payload.tags[0].label, "Prod");
  ASSERT_EQ(payload.connections.size(), 1u);
  EXPECT_EQ(payload.connections[0]["name"], "Ä");
  // The same layout on both sides: reading and writing the file gives it back byte for byte.
  EXPECT_EQ(write_export_envelope(read_export_envelope(text)), text);
}

TEST(EnvelopeReference, ASaltOfAnyLengthIsUsedAsItIs) {
  for (const char* salt :
       {"", "0102030405060708", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"}) {
    SCOPED_TRACE(salt);
    // The quotes around the salt matter for the empty one: without them the shell would drop the
    // argument and the IV would move into its place.
    const std::string text = script(std::string("seal 'pw' '") + salt + "' " + kIvHex, kPayload);
    EXPECT_EQ(open_export_envelope(text, "pw").connections.size(), 1u);
  }
}

// The script seals with 1000 rounds and records that number, but opening derives the key with the
// fixed 100000. The keys differ, so the result looks the same as a wrong password.
TEST(EnvelopeReference, AnotherIterationCountDoesNotOpen) {
  const std::string text = script(std::string("seal 'pw' ") + kSaltHex + " " + kIvHex + " 1000", kPayload);
  EXPECT_EQ(Json::parse(text)["encryption"]["iterations"], 1000);
  expect_app_error([&] { open_export_envelope(text, "pw"); }, AppErrorKind::ENC_002,
                   "wrong password or corrupted data");
}

TEST(EnvelopeReference, PythonOpensWhatTheCoreSealed) {
  for (const char* password : {"pw", "", " ", "pässwörd"}) {
    SCOPED_TRACE(password);
    const std::string text = write_export_envelope(seal_export_payload(as_bytes(kPayload), password));
    // The comparison is exact, so the script has to print the payload without adding a newline.
    EXPECT_EQ(script(std::string("open '") + password + "'", text), kPayload);
  }
}

}  // namespace
}  // namespace quillmere::testing
