#include "services/connections/runtime_passwords.h"

#include <gtest/gtest.h>

#include <string>

#include "support/crypto/secret_text.h"

namespace quillmere::testing {
namespace {

// The bytes of the object's buffer, read while the object (and so the buffer) is still alive.
bool all_zero(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

TEST(SecretText, WipeZeroesTheWholeBufferForShortAndLongTexts) {
  for (const std::string& text : {std::string("short"), std::string(200, 'p')}) {
    SecretText secret(text);
    const char* data = secret.view().data();
    secret.wipe();
    EXPECT_TRUE(secret.view().empty());
    EXPECT_EQ(secret.view().data(), data);  // the buffer is kept, so it can be read back
    EXPECT_TRUE(all_zero(data, text.size())) << text.size();
  }
}

// A plain string that carried a password on its way into the provider configuration.
TEST(SecretText, WipeTextZeroesAPlainString) {
  for (std::string text : {std::string("short"), std::string(200, 'p')}) {
    const std::size_t size = text.size();
    wipe_text(text);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(all_zero(text.data(), size)) << size;
  }
}

TEST(SecretText, MoveLeavesTheSourceWiped) {
  SecretText source("hunter2");
  const char* data = source.view().data();
  SecretText target(std::move(source));
  EXPECT_EQ(target.view(), "hunter2");
  EXPECT_TRUE(source.view().empty());  // NOLINT(bugprone-use-after-move): the contract says so
  EXPECT_TRUE(all_zero(data, 7));

  SecretText other("x");
  other = std::move(target);
  EXPECT_EQ(other.view(), "hunter2");
  EXPECT_EQ(other.copy().view(), "hunter2");
}

TEST(RuntimePasswords, StoreReplacesLookupCopiesRemoveForgets) {
  RuntimePasswords passwords;
  EXPECT_FALSE(passwords.lookup("c1"));
  passwords.store("c1", "first");
  passwords.store("c1", "second");
  passwords.store("c2", "");
  EXPECT_EQ(passwords.lookup("c1")->view(), "second");
  EXPECT_EQ(passwords.lookup("c2")->view(), "");  // an empty password is a password
  passwords.remove("c1");
  passwords.remove("never");
  EXPECT_FALSE(passwords.lookup("c1"));
  EXPECT_TRUE(passwords.lookup("c2"));
}

}  // namespace
}  // namespace quillmere::testing
