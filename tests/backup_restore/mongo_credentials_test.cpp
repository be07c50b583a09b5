#include "providers/backup_restore/utils/mongo_credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/expect_app_error.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

TEST(MongoCredentials, SplitsSecretsOutOfTheUri) {
  struct Case {
    std::string uri;
    std::string bare;
    std::optional<std::string> password;
    std::optional<std::string> tls_key_password;
  };
  const Case cases[] = {
      {"mongodb://app:p%40ss@h1:27017,h2/db?replicaSet=rs", "mongodb://app@h1:27017,h2/db?replicaSet=rs",
       "p@ss", std::nullopt},
      {"mongodb+srv://:secret@cluster.example/db", "mongodb+srv://cluster.example/db", "secret",
       std::nullopt},
      {"mongodb://u@h/db?a=1&tlsCertificateKeyFilePassword=k%21ey&b=2", "mongodb://u@h/db?a=1&b=2",
       std::nullopt, "k!ey"},
      {"mongodb://u@h/db?TLSCERTIFICATEKEYFILEPASSWORD=x&&c=3", "mongodb://u@h/db?c=3", std::nullopt, "x"},
      {"mongodb://u@h/db?tlsCertificateKeyFilePassword=x", "mongodb://u@h/db", std::nullopt, "x"},
      {"mongodb://u@h/db?a=1&&b=2", "mongodb://u@h/db?a=1&&b=2", std::nullopt, std::nullopt},
      {"mongodb://u:@h/db", "mongodb://u@h/db", "", std::nullopt},
      {"mongodb://u@h", "mongodb://u@h", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto split = split_mongo_credentials(c.uri);
    EXPECT_EQ(split.uri, c.bare) << c.uri;
    EXPECT_EQ(split.password, c.password) << c.uri;
    EXPECT_EQ(split.tls_key_password, c.tls_key_password) << c.uri;
  }
  testing::expect_app_error(
      [] { split_mongo_credentials("postgres://u:p@h/db"); }, AppErrorKind::BACKUP_008,
      "Unsupported MongoDB connection URI scheme; expected mongodb:// or mongodb+srv://");
}

TEST(MongoCredentials, PercentDecodingKeepsWhatIsNotAnEscape) {
  EXPECT_EQ(percent_decode_component("a%4"), "a%4");
  EXPECT_EQ(percent_decode_component("%zz%"), "%zz%");
  EXPECT_EQ(percent_decode_component("%C3%a9"), "\xC3\xA9");
  EXPECT_EQ(percent_decode_component("%FF"), "%FF");  // not UTF-8 once decoded
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MongoCredentials, FileIsPrivateQuotedAndRemovedByItsGuard) {
  testing::TempDir dir;
  testing::ScopedEnv tmp("TMPDIR", dir.path().string());
  std::string path;
  {
    auto file = write_mongo_credentials_file("it's", "k'");
    ASSERT_TRUE(file.path());
    path = *file.path();
    EXPECT_EQ(fs::path(path).parent_path(), dir.path());
    const auto name = fs::path(path).filename().string();
    EXPECT_TRUE(name.starts_with("quillmere-mongo-") && name.ends_with(".yaml") && name.size() == 16 + 12 + 5)
        << name;
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_EQ(file_text(path), "password: \"it's\"\nsslPEMKeyPassword: \"k'\"\n");
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(write_mongo_credentials_file("", std::nullopt).path());
  EXPECT_FALSE(write_mongo_credentials_file(std::nullopt, std::nullopt).path());
  const auto key_only = write_mongo_credentials_file("", "k");
  EXPECT_EQ(file_text(*key_only.path()), "sslPEMKeyPassword: \"k\"\n");
}

// A YAML reader gives back each secret exactly: line breaks (which a single-quoted scalar folds
// into spaces), quotes, backslashes, controls and text beyond ASCII.
TEST(MongoCredentials, FileHoldsEverySecretExactlyForAYamlReader) {
  testing::TempDir dir;
  testing::ScopedEnv tmp("TMPDIR", dir.path().string());
  const std::string password =
      "a\nb\r\nc \"d\" 'e' \\f\\\tg\x01\x7f \xc3\xa9\xe2\x80\xa8\xc2\x85\xef\xbb\xbf\xf0\x9f\x94\x91 ";
  const std::string key_password = "#: {x}\n- y";
  auto file = write_mongo_credentials_file(password, key_password);
  ASSERT_TRUE(file.path());
  // Each escape is one of YAML 1.2's double-quoted escapes (\n \r \t \" \\ \xXX \uXXXX \UXXXXXXXX),
  // so the file is plain ASCII with no line break inside a scalar.
  EXPECT_EQ(file_text(*file.path()),
            R"(password: "a\nb\r\nc \"d\" 'e' \\f\\\tg\x01\x7F \xE9\u2028\x85\uFEFF\U0001F511 ")"
            "\n"
            R"(sslPEMKeyPassword: "#: {x}\n- y")"
            "\n");
  // An independent reader, where one is installed; the text check above stands without it.
  if (std::system("python3 -c 'import yaml' 2>/dev/null") != 0) return;
  const std::string read = (dir.path() / "read.json").string();
  const std::string command =
      "python3 -c 'import json, sys, yaml; json.dump(yaml.safe_load(open(sys.argv[1], encoding=\"utf-8\")), "
      "open(sys.argv[2], \"w\"))' '" +
      *file.path() + "' '" + read + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const nlohmann::json values = nlohmann::json::parse(file_text(read));
  EXPECT_EQ(values.at("password").get<std::string>(), password);
  EXPECT_EQ(values.at("sslPEMKeyPassword").get<std::string>(), key_password);
}

TEST(MongoCredentials, SecretThatIsNotUtf8IsRefused) {
  testing::TempDir dir;
  testing::ScopedEnv tmp("TMPDIR", dir.path().string());
  testing::expect_app_error(
      [] { write_mongo_credentials_file(std::string("p\xff"), std::nullopt); }, AppErrorKind::BACKUP_008,
      "A MongoDB secret is not UTF-8 text, which the tools' credentials file cannot hold; "
      "use a password of UTF-8 text");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(MongoCredentials, ShellGetsThePasswordFlagOnlyWithAPassword) {
  EXPECT_EQ(mongosh_args("mongodb://u@h", true, "s"),
            (std::vector<std::string>{"mongodb://u@h", "--password", "--quiet", "--eval", "s"}));
  EXPECT_EQ(mongosh_args("mongodb://h", false, "s"),
            (std::vector<std::string>{"mongodb://h", "--quiet", "--eval", "s"}));
}

}  // namespace
}  // namespace quillmere
