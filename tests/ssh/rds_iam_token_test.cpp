#include "providers/database/runtime/iam/rds_iam_token.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "domain/connections/connection_config.h"
#include "support/expect_app_error.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

constexpr const char* kRegionError =
    "invalid AWS region for IAM authentication: expected lowercase letters, digits and hyphens (1-64 chars)";

std::chrono::system_clock::time_point frozen() {
  return std::chrono::system_clock::from_time_t(1773500966);  // 2026-03-14T15:09:26Z
}

IamCredentialSource keys(std::string id, std::string secret,
                         std::optional<std::string> token = std::nullopt) {
  return {std::nullopt, std::move(id), std::move(secret), std::move(token)};
}

std::string query_value(const std::string& token, const std::string& name) {
  const auto at = token.find("&" + name + "=");
  if (at == std::string::npos) return "";
  const auto start = at + name.size() + 2;
  return token.substr(start, token.find('&', start) - start);
}

TEST(RdsIamToken, RegionsAreLowerCaseLettersDigitsAndHyphens) {
  for (const std::string& region :
       std::vector<std::string>{"us-east-1", "eu-central-1", std::string(64, 'a')}) {
    EXPECT_NO_THROW(validate_iam_region(region)) << region;
  }
  for (const std::string& region :
       std::vector<std::string>{"US-EAST-1", "us_east_1", "", std::string(65, 'a'), "us-east-1 "}) {
    expect_app_error([&] { validate_iam_region(region); }, AppErrorKind::IAM_001, kRegionError);
  }
}

TEST(RdsIamToken, SignaturesEqualBotocoresForTheSameKeysAndClock) {
  std::ifstream in(QM_SOURCE_DIR "/tests/fixtures/rds_iam/tokens.json");
  std::stringstream text;
  text << in.rdbuf();
  const auto cases = nlohmann::json::parse(text.str());
  ASSERT_EQ(cases.size(), 2u);
  for (const auto& c : cases) {
    const auto session =
        c.contains("session_token") ? std::optional<std::string>(c["session_token"]) : std::nullopt;
    const std::string token = generate_rds_iam_token(c["host"], c["port"], c["user"], c["region"],
                                                     keys(c["key"], c["secret"], session), frozen());
    EXPECT_EQ(query_value(token, "X-Amz-Signature"), c["signature"]) << token;
  }
}

TEST(RdsIamToken, TokenStartsWithHostAndPortAndCarriesTheExpiryAndTheFormEncodedUser) {
  const std::string token = generate_rds_iam_token("MyDB.example.com", 5432, "app user", "eu-central-1",
                                                   keys("AKID", "secret"), frozen());
  EXPECT_EQ(token.rfind(
                "mydb.example.com:5432/?Action=connect&DBUser=app+user&X-Amz-Algorithm=AWS4-HMAC-SHA256&", 0),
            0u)
      << token;
  EXPECT_EQ(token.find("https://"), std::string::npos);
  EXPECT_EQ(query_value(token, "X-Amz-Expires"), "900");
  EXPECT_EQ(query_value(token, "X-Amz-Credential"), "AKID%2F20260314%2Feu-central-1%2Frds-db%2Faws4_request");
  EXPECT_EQ(query_value(token, "X-Amz-Security-Token"), "");
}

TEST(RdsIamToken, ExplicitKeysMustHoldMoreThanWhiteSpace) {
  for (const auto& source : {keys("   ", "secret"), keys("AKID", ""), IamCredentialSource{}}) {
    expect_app_error([&] { generate_rds_iam_token("h", 5432, "u", "us-east-1", source, frozen()); },
                     AppErrorKind::IAM_001, "AWS access key id and secret access key are required");
  }
  // Surrounding spaces are part of the key (form-encoded as "+").
  const std::string token =
      generate_rds_iam_token("h", 5432, "u", "us-east-1", keys(" AKID ", "s"), frozen());
  EXPECT_EQ(query_value(token, "X-Amz-Credential").rfind("+AKID+%2F", 0), 0u);
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::unsetenv("USERPROFILE");
  }
  std::string credential(const std::string& file, const std::string& profile) {
    dir_.write_file(".aws/credentials", file);
    IamCredentialSource source;
    source.profile = profile;
    return query_value(generate_rds_iam_token("h", 5432, "u", "us-east-1", source, frozen()),
                       "X-Amz-Credential");
  }
  TempDir dir_;
};

TEST_F(ProfileTest, SectionsOfTheProfileNameAllContributeAndCommentsAreIgnored) {
  const std::string file =
      "[prod]\naws_access_key_id = FIRST\n# aws_access_key_id = COMMENTED\n[other]\naws_secret_access_key = "
      "x\n"
      "  [ prod ]  \n aws_secret_access_key = s \nunrelated line\n";
  EXPECT_EQ(credential(file, "prod").rfind("FIRST%2F", 0), 0u);
  // An empty key id counts as given.
  EXPECT_EQ(credential("[p]\naws_access_key_id =\naws_secret_access_key = s\n", "p").rfind("%2F", 0), 0u);
}

TEST_F(ProfileTest, MissingProfileKeysFileAndHome) {
  const std::string missing =
      "AWS profile 'prod' is missing aws_access_key_id / aws_secret_access_key in ~/.aws/credentials";
  expect_app_error(
      [&] { credential("[profile prod]\naws_access_key_id=a\naws_secret_access_key=b\n", "prod"); },
      AppErrorKind::IAM_001, missing);
  expect_app_error([&] { credential("[prod]\naws_access_key_id=a\n", "prod"); }, AppErrorKind::IAM_001,
                   missing);

  std::filesystem::remove(dir_.path() / ".aws/credentials");
  IamCredentialSource source;
  source.profile = "prod";
  expect_app_error(
      [&] { generate_rds_iam_token("h", 5432, "u", "us-east-1", source, frozen()); }, AppErrorKind::IAM_001,
      "failed to read " + (dir_.path() / ".aws/credentials").string() + ": No such file or directory");
  ::unsetenv("HOME");
  expect_app_error([&] { generate_rds_iam_token("h", 5432, "u", "us-east-1", source, frozen()); },
                   AppErrorKind::IAM_001, "could not locate the home directory for ~/.aws/credentials");
}

TEST(ForceTlsForIam, NoTlsAndPreferBecomeRequire) {
  struct Case {
    std::optional<SslMode> mode;
    SslMode expected;
    bool keeps_ca;
  };
  const Case cases[] = {
      {std::nullopt, SslMode::Require, false},          {SslMode::Disable, SslMode::Require, false},
      {SslMode::Prefer, SslMode::Require, true},        {SslMode::Require, SslMode::Require, true},
      {SslMode::VerifyFull, SslMode::VerifyFull, true},
  };
  for (const auto& c : cases) {
    ConnectionConfig config;
    if (c.mode) config.ssl = SslConfig{*c.mode, "/ca.pem", "/client.pem", "/client.key"};
    force_tls_for_iam(config);
    ASSERT_TRUE(config.ssl);
    EXPECT_EQ(config.ssl->mode, c.expected);
    EXPECT_EQ(config.ssl->ca_cert.has_value(), c.keeps_ca);
    EXPECT_EQ(config.ssl->client_key.has_value(), c.keeps_ca);
  }
}

}  // namespace
}  // namespace quillmere::testing
