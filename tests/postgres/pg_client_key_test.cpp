#include "providers/database/postgres/pg_client_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/error/app_error.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

const std::string kFormat =
    "unsupported encrypted-key format; convert the client key to PKCS#8 (ENCRYPTED PRIVATE KEY)";
const std::string kPassphrase = "wrong passphrase or unsupported cipher for the encrypted client key";
const std::string kUndecodable =
    "failed to decrypt the client key - check the passphrase and that the key is encrypted PKCS#8";

// Keys made by the openssl tool, in the forms users hand in.
class PgClientKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    const std::string d = dir_->path().string();
    run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + d + "/plain.pem");
    run("openssl pkcs8 -topk8 -v2 aes-256-cbc -passout pass:pw -in " + d + "/plain.pem -out " + d +
        "/pbes2.pem");
    run("openssl pkcs8 -topk8 -v2 aes-128-cbc -scrypt -passout pass:pw -in " + d + "/plain.pem -out " + d +
        "/scrypt.pem");
    run("openssl pkcs8 -topk8 -v2 des3 -passout pass:pw -in " + d + "/plain.pem -out " + d + "/des3.pem");
    run("openssl genrsa -out " + d + "/rsa.pem 2048 2>/dev/null");
    run("openssl rsa -traditional -aes256 -passout pass:pw -in " + d + "/rsa.pem -out " + d +
        "/traditional.pem 2>/dev/null");
    // PBES1 needs the legacy provider to be written at all; without it that case is skipped.
    pbes1_ = std::system(("openssl pkcs8 -topk8 -v1 PBE-MD5-DES -provider legacy -provider "
                          "default -passout pass:pw -in " +
                          d + "/plain.pem -out " + d + "/pbes1.pem 2>/dev/null")
                             .c_str()) == 0;
  }
  static void TearDownTestSuite() { delete dir_; }

  static void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
  static std::string read(const std::string& name) {
    std::ifstream in(dir_->path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static std::string failure(const std::string& file, const std::string& passphrase) {
    try {
      decrypt_pkcs8_client_key(file, passphrase);
    } catch (const AppError& error) {
      EXPECT_TRUE(error.is(AppErrorKind::VALID_007));
      return error.message();
    }
    return "(no failure)";
  }

  static testing::TempDir* dir_;
  static bool pbes1_;
};
testing::TempDir* PgClientKey::dir_ = nullptr;
bool PgClientKey::pbes1_ = false;

TEST_F(PgClientKey, DecryptsPbes2KeysToThePlainPkcs8Pem) {
  // genpkey writes unencrypted PKCS#8 PEM with 64-column lines and LF endings.
  const std::string plain = read("plain.pem");
  for (const char* name : {"pbes2.pem", "scrypt.pem"}) {
    std::string pem = decrypt_pkcs8_client_key(read(name), "pw");
    EXPECT_EQ(pem, plain) << name;
    wipe_secret_text(pem);
    EXPECT_TRUE(pem.empty());
  }
}

TEST_F(PgClientKey, RefusesWithTheMessageForWhatIsWrong) {
  const struct {
    const char* file;
    const char* passphrase;
    std::string message;
  } cases[] = {
      {"plain.pem", "pw", kFormat},        // a passphrase means the file must be encrypted
      {"traditional.pem", "pw", kFormat},  // traditional RSA with encryption headers
      {"des3.pem", "pw", kFormat},         // PBES2, but not AES-CBC
      {"rsa.pem", "pw", kFormat},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(read(c.file), c.passphrase), c.message) << c.file;
  EXPECT_EQ(failure("not a key at all", "pw"), kFormat);
  EXPECT_EQ(failure("", "pw"), kFormat);
}

TEST_F(PgClientKey, WrongPassphraseFails) {
  const std::string message = failure(read("pbes2.pem"), "not-pw");
  EXPECT_TRUE(message == kPassphrase || message == kUndecodable) << message;
}

TEST_F(PgClientKey, Pbes1IsRecognisedButNeverDecrypted) {
  if (!pbes1_) GTEST_SKIP() << "openssl cannot write PBES1 keys here";
  EXPECT_EQ(failure(read("pbes1.pem"), "pw"), kPassphrase);
}

}  // namespace
}  // namespace quillmere
