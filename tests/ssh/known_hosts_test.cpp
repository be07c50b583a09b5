#include "providers/database/runtime/ssh/known_hosts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/crypto/base64.h"
#include "support/crypto/digest.h"
#include "support/ssh_test_server.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

HostPublicKey key_of(const std::filesystem::path& pub) {
  std::istringstream fields(public_key_text(pub));
  std::string type, base64;
  fields >> type >> base64;
  const auto bytes = base64_decode(base64).bytes;
  return {type, std::string(bytes.begin(), bytes.end())};
}

std::string line_of(const std::string& pattern, const std::filesystem::path& pub) {
  return pattern + " " + public_key_text(pub);
}

std::string hashed(const std::string& pattern, const std::string& salt) {
  const Bytes mac = hmac(DigestKind::Sha1, as_bytes(salt), as_bytes(pattern));
  return "|1|" + base64_encode(as_bytes(salt)) + "|" + base64_encode(mac);
}

class KnownHostsTest : public ::testing::Test {
 protected:
  KnownHostsTest()
      : ed1_(make_ssh_key(dir_.path(), "ed1").string() + ".pub"),
        ed2_(make_ssh_key(dir_.path(), "ed2").string() + ".pub"),
        ecdsa_(make_ssh_key(dir_.path(), "ec", "ecdsa").string() + ".pub"),
        file_(dir_.path() / "home/.ssh/known_hosts") {}

  KnownHostStatus lookup(const std::string& text, const std::string& pattern = "[db.example]:2222") {
    dir_.write_file("home/.ssh/known_hosts", text);
    return lookup_known_host(file_, pattern, key_of(ed1_));
  }

  TempDir dir_;
  std::filesystem::path ed1_, ed2_, ecdsa_, file_;
};

TEST_F(KnownHostsTest, PatternsNameTheBareHostForPort22AndBracketOtherPorts) {
  EXPECT_EQ(known_host_pattern("db.example", 22), "db.example");
  EXPECT_EQ(known_host_pattern("db.example", 2222), "[db.example]:2222");
}

TEST_F(KnownHostsTest, LookupOutcomes) {
  const std::string server = "[db.example]:2222";
  struct Case {
    std::string text;
    KnownHostStatus expected;
  };
  const Case cases[] = {
      {line_of(server, ed1_), KnownHostStatus::Match},
      {line_of("other," + server, ed1_) + " comment", KnownHostStatus::Match},
      {line_of(hashed(server, "0123456789abcdefghij"), ed1_), KnownHostStatus::Match},
      {line_of(hashed("[other]:2222", "0123456789abcdefghij"), ed1_), KnownHostStatus::Unknown},
      {line_of("db.example", ed1_), KnownHostStatus::Unknown},  // port 22 only
      // OpenSSH's patterns: case does not count, '*' and '?' are wildcards.
      {line_of("[DB.example]:2222", ed1_), KnownHostStatus::Match},
      {line_of("[db.*]:2222", ed1_), KnownHostStatus::Match},
      {line_of("[db.exampl?]:*", ed2_), KnownHostStatus::Mismatch},
      {line_of("*.example]:2222", ed2_), KnownHostStatus::Mismatch},
      {line_of("*.example", ed2_), KnownHostStatus::Unknown},  // the port is part of the name
      {line_of("[db.example]:22", ed2_), KnownHostStatus::Unknown},
      {"@cert-authority " + line_of(server, ed1_), KnownHostStatus::Unknown},
      {"@cert-authority " + line_of("*", ed2_), KnownHostStatus::Unknown},
      {"@other " + line_of(server, ed2_), KnownHostStatus::Unknown},
      {"#" + line_of(server, ed1_), KnownHostStatus::Unknown},
      {line_of(server, ed2_), KnownHostStatus::Mismatch},
      {line_of(server, ed1_) + "\n" + line_of(server, ed2_), KnownHostStatus::Mismatch},
      {line_of(server, ed2_) + "\n" + line_of(server, ed1_), KnownHostStatus::Mismatch},
      // Another type only: not recorded, so the user is asked.
      {line_of(server, ecdsa_), KnownHostStatus::Unknown},
      {line_of(server, ecdsa_) + "\n" + line_of(server, ed1_), KnownHostStatus::Match},
      // Bad lines are skipped and the others decide.
      {"\xff\xfe bad\n" + line_of(server, ed1_), KnownHostStatus::Match},
      {server + " ssh-ed25519 AAAAbroken\n" + line_of(server, ed1_), KnownHostStatus::Match},
      // Fields are separated by any run of blanks, as OpenSSH reads them.
      {server + "  " + public_key_text(ed1_), KnownHostStatus::Match},
      {server + "\t" + public_key_text(ed2_), KnownHostStatus::Mismatch},
      {" \t" + server + " \t " + public_key_text(ed1_), KnownHostStatus::Match},
      // A negated pattern never matches, and one covering the server makes the line miss.
      {line_of("!*," + server, ed2_), KnownHostStatus::Unknown},
      {line_of("!" + server, ed1_), KnownHostStatus::Unknown},
      {line_of("![other]:*," + server, ed1_), KnownHostStatus::Match},
      {line_of("!*example]:2222," + server, ed2_) + "\n" + line_of(server, ed1_), KnownHostStatus::Match},
      // A revoked key is refused whatever the other lines hold; another key revoked is no entry.
      {"@revoked " + line_of(server, ed1_) + "\n" + line_of(server, ed1_), KnownHostStatus::Revoked},
      {line_of(server, ed1_) + "\n@revoked\t" + line_of("x," + server, ed1_), KnownHostStatus::Revoked},
      {"@revoked " + line_of(server, ed2_) + "\n" + line_of(server, ed1_), KnownHostStatus::Match},
      {"@revoked " + line_of(server, ed2_), KnownHostStatus::Unknown},
      // A revocation written with a pattern holds for every host it covers, in either order.
      {line_of(server, ed1_) + "\n@revoked " + line_of("*", ed1_), KnownHostStatus::Revoked},
      {"@revoked " + line_of("*", ed1_) + "\n" + line_of(server, ed1_), KnownHostStatus::Revoked},
      {"@revoked " + line_of("*.example]:*", ed1_) + "\n" + line_of(server, ed1_), KnownHostStatus::Revoked},
      {"@revoked " + line_of("[DB.EXAMPLE]:2222", ed1_) + "\n" + line_of(server, ed1_),
       KnownHostStatus::Revoked},
      {"@revoked " + line_of("!*.other]:*,[*]:2222", ed1_) + "\n" + line_of(server, ed1_),
       KnownHostStatus::Revoked},
      {"@revoked " + line_of(hashed(server, "saltsaltsaltsaltsalt"), ed1_) + "\n" + line_of(server, ed1_),
       KnownHostStatus::Revoked},
      // ...and not for the hosts it does not: the other lines decide.
      {"@revoked " + line_of("!*.example]:*,*", ed1_) + "\n" + line_of(server, ed1_), KnownHostStatus::Match},
      {"@revoked " + line_of("*.other]:*", ed1_) + "\n" + line_of(server, ed1_), KnownHostStatus::Match},
      {"@revoked " + line_of("*.example", ed1_) + "\n" + line_of(server, ed1_), KnownHostStatus::Match},
      {"@revoked " + line_of("![db.example]:2222", ed1_) + "\n" + line_of(server, ed1_),
       KnownHostStatus::Match},
      {"\xff\xfe bad\n" + line_of(server, ed2_), KnownHostStatus::Mismatch},
      {"", KnownHostStatus::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup(c.text), c.expected) << c.text;
  std::filesystem::remove(file_);
  EXPECT_EQ(lookup_known_host(file_, server, key_of(ed1_)), KnownHostStatus::Unknown);
}

// OpenSSH's match_hostname, as ssh(1) reads a known_hosts host field.
TEST_F(KnownHostsTest, HostFieldsTakeOpenSshPatterns) {
  struct Case {
    std::string field;
    std::string host;
    bool matches;
  };
  const Case cases[] = {
      {"db.example", "db.example", true},
      {"DB.Example", "db.example", true},
      {"db.example", "DB.EXAMPLE", true},
      {"db.example", "db.example.org", false},
      {"*", "[127.0.0.1]:2297", true},
      {"*", "db.example", true},
      {"*.example", "db.example", true},
      {"*.example", "example", false},
      {"*.example", "[db.example]:2222", false},
      {"[*.example]:*", "[db.example]:2222", true},
      {"[*.example]:22?2", "[db.example]:2222", true},
      {"[*.example]:22?", "[db.example]:2222", false},
      {"db?.example", "db1.example", true},
      {"db?.example", "db.example", false},
      {"d*e*e", "db.example", true},
      {"*b*x*z", "db.example", false},
      {"[127.0.0.1]:2297", "[127.0.0.1]:2297", true},
      {"127.0.0.1", "[127.0.0.1]:2297", false},
      {"a,b,db.example", "db.example", true},
      {"a,b", "db.example", false},
      {"!db.example", "db.example", false},
      {"!other", "db.example", false},  // a negation alone never matches
      {"!other,*", "db.example", true},
      {"*,!db.*", "db.example", false},
      {"!*.EXAMPLE,*", "db.example", false},
      {"db.example,!db.example", "db.example", false},
      {hashed("db.example", "0123456789abcdefghij"), "db.example", true},
      {hashed("db.example", "0123456789abcdefghij"), "DB.example", true},  // hashed in lower case
      {hashed("db.example", "0123456789abcdefghij"), "db.example.org", false},
      {"other," + hashed("db.example", "0123456789abcdefghij"), "db.example", true},
      {"*,!" + hashed("db.example", "0123456789abcdefghij"), "db.example", false},
      {"", "db.example", false},
      {",", "db.example", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_field_matches(c.field, c.host), c.matches) << c.field << " " << c.host;
}

TEST_F(KnownHostsTest, AppendCreatesAPrivateDirectoryAndStartsOnALineOfItsOwn) {
  const auto key = key_of(ed1_);
  ::umask(0);
  ASSERT_TRUE(append_known_host(file_, "[h]:2222", key));
  ::umask(022);
  EXPECT_EQ(std::filesystem::status(file_.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  dir_.write_file("home/.ssh/known_hosts", "h1 ssh-ed25519 AAAA");  // no final line feed
  ASSERT_TRUE(append_known_host(file_, "[h]:2222", key));
  std::ifstream in(file_);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "h1 ssh-ed25519 AAAA\n" + line_of("[h]:2222", ed1_) + "\n");
  EXPECT_EQ(lookup_known_host(file_, "[h]:2222", key), KnownHostStatus::Match);
  dir_.write_file("a-file", "x");
  EXPECT_FALSE(append_known_host(dir_.path() / "a-file/.ssh/known_hosts", "h", key))
      << "parent is not a directory";
}

TEST_F(KnownHostsTest, FingerprintIsTheOpenSshSha256Form) {
  std::string out;
  run_tool({"ssh-keygen", "-lf", ed1_.string()}, &out);
  std::istringstream fields(out);
  std::string bits, fingerprint;
  fields >> bits >> fingerprint;
  EXPECT_EQ(host_key_fingerprint(key_of(ed1_)), fingerprint);
  EXPECT_EQ(fingerprint.size(), 7u + 43u);
}

}  // namespace
}  // namespace quillmere::testing
