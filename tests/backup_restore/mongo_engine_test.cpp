#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include "backup_restore/tool_log.h"
#include "domain/connections/connection_config.h"
#include "providers/backup_restore/clients/mongodb.h"
#include "providers/backup_restore/utils/cli_manager.h"
#include "support/expect_app_error.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The password holds a quote, which the credentials file must double.
constexpr const char* kUrl = "mongodb://app:it%27s@127.0.0.1:27017/shop";
constexpr const char* kBareUrl = "mongodb://app@127.0.0.1:27017/shop";

class MongoStub : public ::testing::Test {
 protected:
  MongoStub() {
    for (const char* tool : {"mongodump", "mongorestore", "mongosh"})
      testing::link_tool_peer(home_.path() / "tools", tool, "mongo_stub.sh");
    fs::create_directories(tmp_);
  }

  std::vector<testing::ToolRun> runs() const { return testing::read_tool_log(log_); }
  bool tmp_is_empty() const { return fs::is_empty(tmp_); }

  testing::TempDir home_;
  fs::path log_ = home_.path() / "stub.log";
  fs::path tmp_ = home_.path() / "tmp";
  testing::ScopedEnv log_env_{"QM_TOOL_LOG", log_.string()};
  testing::ScopedEnv tmp_env_{"TMPDIR", tmp_.string()};
  std::shared_ptr<CliToolManager> tools_ = std::make_shared<CliToolManager>(home_.path());
  MongoBackupEngine engine_{tools_};
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(MongoStub, DumpGetsSecretsOnlyThroughItsConfigFile) {
  const std::string out = (home_.path() / "dump").string();
  BackupConfig config{.output_path = out, .compression = BackupCompression::Gzip};
  config.mongodb = MongodbBackupOptions{.format = MongodbBackupFormat::Directory,
                                        .include_oplog = true,
                                        .read_preference = "secondary",
                                        .query_filter = "",
                                        .parallel_collections = 4};
  auto result = engine_.backup(config, kUrl, {}, nullptr, cancel_);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.output_path, out);
  const auto all = runs();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].tool, "mongosh");  // the size query
  EXPECT_EQ(all[0].args[0], kBareUrl);
  EXPECT_EQ(all[0].args[1], "--password");
  EXPECT_EQ(all[0].stdin_text, "it's");
  const auto& dump = all[1];
  EXPECT_EQ(dump.tool, "mongodump");
  ASSERT_GE(dump.args.size(), 2u);
  EXPECT_EQ(dump.args[0], "--config");
  EXPECT_EQ(fs::path(dump.args[1]).parent_path(), tmp_);
  EXPECT_EQ(dump.args, (Args{"--config", dump.args[1], "--uri", kBareUrl, "--out", out, "--oplog",
                             "--readPreference", "secondary", "--numParallelCollections=4", "--gzip"}));
  EXPECT_EQ(dump.config_mode, "600");
  EXPECT_EQ(dump.config_lines, (Args{"password: \"it's\""}));
  for (const auto& run : all) {
    for (const auto& arg : run.args) EXPECT_EQ(arg.find("it's"), std::string::npos) << arg;
  }
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(MongoStub, CredentialsFileIsGoneAfterEveryFailure) {
  testing::ScopedEnv exit_code("QM_STUB_EXIT", "3");
  const std::string out = (home_.path() / "a.archive").string();
  auto error = testing::expect_app_error(
      [&] { engine_.backup(BackupConfig{.output_path = out}, kUrl, {}, nullptr, cancel_); },
      AppErrorKind::BACKUP_001,
      "mongodump failed (exit code 3): 2024-01-01T00:00:00.000+0000\tdone dumping shop.orders (1 document)\n"
      "2024-01-01T00:00:00.000+0000\tdone dumping shop.items (1 document)\n");
  EXPECT_EQ(runs().back().config_mode, "600");
  EXPECT_TRUE(tmp_is_empty());
  testing::expect_app_error(
      [&] {
        engine_.backup(BackupConfig{.output_path = out, .scope = BackupScope::SelectedCollections}, kUrl, {},
                       nullptr, cancel_);
      },
      AppErrorKind::BACKUP_001, "No tables/collections selected for a 'Selected' backup scope.");
  EXPECT_TRUE(tmp_is_empty());
  testing::expect_app_error(
      [&] { engine_.restore(RestoreConfig{.input_path = out}, kUrl, {}, nullptr, cancel_); },
      AppErrorKind::BACKUP_002,
      "mongorestore failed (exit code 3): 2024-01-01T00:00:00.000+0000\tfinished restoring shop.orders (1 "
      "document, "
      "0 failures)\n2024-01-01T00:00:00.000+0000\tfinished restoring shop.items (1 document, 0 failures)\n");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(MongoStub, CancelKillsTheToolAndRemovesTheCredentialsFile) {
  testing::ScopedEnv slow("QM_STUB_SLEEP", "30");
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel_->store(true);
  });
  testing::expect_app_error(
      [&] {
        engine_.restore(RestoreConfig{.input_path = home_.path().string()}, kUrl, {}, nullptr, cancel_);
      },
      AppErrorKind::BACKUP_005, "Backup cancelled");
  canceller.join();
  EXPECT_TRUE(tmp_is_empty());
  // A backup cancelled before or while the shell measures the collections: the dump does no work.
  const auto started = std::chrono::steady_clock::now();
  testing::expect_app_error(
      [&] {
        engine_.backup(BackupConfig{.output_path = (home_.path() / "a.archive").string()}, kUrl, {}, nullptr,
                       cancel_);
      },
      AppErrorKind::BACKUP_005, "Backup cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(fs::exists(home_.path() / "a.archive"));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(MongoStub, SelectedCollectionsComeLastAndAreMeasuredFirst) {
  testing::ScopedEnv sizes("QM_STUB_STDOUT", "orders\\t300\\n bad line\\nitems\\t+100\\n");
  const std::string out = (home_.path() / "a.archive").string();
  BackupConfig config{
      .output_path = out, .scope = BackupScope::SelectedCollections, .selected_items = {"orders", "it\"ems"}};
  std::vector<BackupProgress> records;
  engine_.backup(
      config, "mongodb://127.0.0.1/shop", {}, [&](const BackupProgress& p) { records.push_back(p); },
      cancel_);
  const auto all = runs();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].args, (Args{"mongodb://127.0.0.1/shop", "--quiet", "--eval",
                               "[\"orders\",\"it\\\"ems\"].forEach(function(c) { var s = "
                               "db.getCollection(c).stats(); print(c + '\\t' + (s.size || 0)); })"}));
  EXPECT_EQ(all[0].stdin_text, "");
  EXPECT_EQ(all[1].args, (Args{"--uri", "mongodb://127.0.0.1/shop", "--archive=" + out, "--collection",
                               "orders", "--collection", "it\"ems"}));
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].current_object, "Starting mongodump...");
  EXPECT_EQ(records[0].objects_total, 2u);
  EXPECT_FLOAT_EQ(records[1].percent, 300.0F / 400 * 94 + 5);
  EXPECT_FLOAT_EQ(records[2].percent, 99);
  EXPECT_EQ(records[2].objects_completed, 2u);
  EXPECT_EQ(records[3].status, BackupProgressStatus::Success);
  EXPECT_EQ(records[3].bytes_processed, fs::file_size(out));
}

TEST_F(MongoStub, RestoreCountsFinishedCollections) {
  testing::ScopedEnv collections("QM_STUB_COLLECTIONS", "a.x a.y a.z");
  const auto input = home_.write_file("plain.bson", "not gzip");
  std::vector<BackupProgress> records;
  RestoreConfig config{.input_path = input.string()};
  config.mongodb = MongoRestoreOptions{.drop_collections = true, .ns_from = "a.*"};  // nsFrom alone: ignored
  auto result = engine_.restore(
      config, kUrl, {}, [&](const BackupProgress& p) { records.push_back(p); }, cancel_);
  EXPECT_EQ(result.warning,
            "Restore is not transactional: on failure the target database may be left partially modified.");
  const auto run = runs().back();
  EXPECT_EQ(run.args,
            (Args{"--config", run.args[1], "--uri", kBareUrl, "--archive=" + input.string(), "--drop"}));
  ASSERT_EQ(records.size(), 5u);
  const float expected[] = {22.8F, 37.1F, 46.9F};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(records[i + 1].percent, expected[i], 0.05) << i;
    EXPECT_EQ(records[i + 1].objects_completed, static_cast<std::uint32_t>(i + 1));
    EXPECT_EQ(records[i + 1].bytes_processed, 8u);
  }
  EXPECT_EQ(records[4].percent, 100);
  EXPECT_TRUE(tmp_is_empty());
}

void write_gzip(const fs::path& path, const std::string& bytes) {
  gzFile file = gzopen(path.c_str(), "wb");
  gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size()));
  gzclose(file);
}

TEST_F(MongoStub, RestoreInputDecidesArchiveDirectoryAndGzip) {
  const auto gz = home_.path() / "dump.gz";
  write_gzip(gz, "x");
  home_.write_file("dir/shop/sub/orders.bson.gz", "x");
  const auto dir = home_.path() / "dir";
  engine_.restore(RestoreConfig{.input_path = gz.string()}, "mongodb://h/", {}, nullptr, cancel_);
  engine_.restore(RestoreConfig{.input_path = dir.string()}, "mongodb://h/", {}, nullptr, cancel_);
  RestoreConfig renamed{.input_path = dir.string()};
  renamed.mongodb = MongoRestoreOptions{.bypass_validation = true, .ns_from = "A.*", .ns_to = "B.*"};
  engine_.restore(renamed, "mongodb://h/", {}, nullptr, cancel_);
  const auto all = runs();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].args, (Args{"--uri", "mongodb://h/", "--archive=" + gz.string(), "--gzip"}));
  EXPECT_EQ(all[1].args, (Args{"--uri", "mongodb://h/", "--dir", dir.string(), "--gzip"}));
  EXPECT_EQ(all[2].args, (Args{"--uri", "mongodb://h/", "--dir", dir.string(), "--gzip",
                               "--bypassDocumentValidation", "--nsFrom", "A.*", "--nsTo", "B.*"}));
}

std::string le32(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// The head of a mongodump archive: magic, a header document, then a collection header naming the
// database.
std::string archive_head(const std::string& db) {
  const std::string header = le32(5) + std::string(1, '\0');
  const std::string element = std::string(
                                  "\x02"
                                  "db\0",
                                  4) +
                              le32(static_cast<std::uint32_t>(db.size() + 1)) + db + std::string(1, '\0');
  const std::string collection =
      le32(static_cast<std::uint32_t>(element.size() + 5)) + element + std::string(1, '\0');
  return "\x6d\xe2\x99\x81" + header + collection;
}

TEST_F(MongoStub, RestoreIntoAnotherDatabaseRenamesNamespaces) {
  const std::string url = "mongodb://u:p@h:27017/my%20shop?authSource=admin";
  RestoreConfig config{.input_path = "unused", .database = "copy"};
  config.mongodb = MongoRestoreOptions{.drop_collections = true, .ns_from = "x.*", .ns_to = "y.*"};
  EXPECT_EQ(engine_.restore_connection_url(config, url), "mongodb://u:p@h:27017/?authSource=admin");
  EXPECT_EQ(config.mongodb->ns_from, "my shop.*");  // decoded as the tools read the URL
  EXPECT_EQ(config.mongodb->ns_to, "copy.*");
  EXPECT_TRUE(config.mongodb->drop_collections);

  RestoreConfig renamed{.input_path = "unused", .database = "B"};
  engine_.restore_connection_url(renamed, "mongodb://h/A");
  ASSERT_TRUE(renamed.mongodb);
  EXPECT_EQ(renamed.mongodb->ns_from, "A.*");
  EXPECT_EQ(renamed.mongodb->ns_to, "B.*");
  EXPECT_FALSE(renamed.mongodb->drop_collections);

  RestoreConfig same{.input_path = "unused", .database = "my shop"};
  engine_.restore_connection_url(same, url);
  EXPECT_FALSE(same.mongodb);

  const auto plain = home_.write_file("a.archive", archive_head("sales"));
  const auto gz = home_.path() / "b.archive";
  write_gzip(gz, archive_head("crm"));
  for (const auto& [input, source] : {std::pair{plain, "sales"}, std::pair{gz, "crm"}}) {
    RestoreConfig from_archive{.input_path = input.string(), .database = "target"};
    engine_.restore_connection_url(from_archive, "mongodb://h/");
    ASSERT_TRUE(from_archive.mongodb) << input;
    EXPECT_EQ(from_archive.mongodb->ns_from, std::string(source) + ".*");
  }
  EXPECT_EQ(archive_source_database(home_.write_file("short", archive_head("")).string()), std::nullopt);
  EXPECT_EQ(archive_source_database(home_.path()), std::nullopt);
}

TEST_F(MongoStub, ListsTrimmedDatabaseNames) {
  {
    testing::ScopedEnv names("QM_STUB_STDOUT", "  admin \\n\\n\\t shop\\n");
    EXPECT_EQ(engine_.list_databases(kUrl, {}), (Args{"admin", "shop"}));
    EXPECT_EQ(runs().back().stdin_text, "it's");
  }
  testing::expect_app_error(
      [&] { engine_.list_databases("mongodb://h/?tlsCertificateKeyFilePassword=k", {}); },
      AppErrorKind::RES_003,
      "Cannot list databases: mongosh cannot supply the encrypted TLS client-key passphrase.");
  testing::ScopedEnv exit_code("QM_STUB_EXIT", "1");
  testing::expect_app_error([&] { engine_.list_databases(kUrl, {}); }, AppErrorKind::BACKUP_001,
                            "mongosh failed: ");
}

TEST(MongoEngine, NoShellMeansNoListingButStillADump) {
  testing::TempDir home;
  testing::ScopedEnv log("QM_TOOL_LOG", (home.path() / "stub.log").string());
  auto tools = std::make_shared<CliToolManager>(home.path());
  MongoBackupEngine engine(tools);
  for (const char* shell : {"mongosh", "mongo"}) {
    try {
      locate_cli_tool(*tools, "mongodb", shell, std::nullopt);
      GTEST_SKIP() << "a MongoDB shell is installed on this machine";
    } catch (const AppError&) {
    }
  }
  testing::expect_app_error([&] { engine.list_databases("mongodb://h/", {}); }, AppErrorKind::BACKUP_003,
                            "mongosh or mongo shell not found. Install mongosh to list databases.");
  testing::link_tool_peer(home.path() / "tools", "mongodump", "mongo_stub.sh");
  const auto out = home.path() / "x.archive";
  std::vector<BackupProgress> records;
  engine.backup(
      BackupConfig{.output_path = out.string()}, "mongodb://h/", {},
      [&](const BackupProgress& p) { records.push_back(p); }, std::make_shared<std::atomic<bool>>(false));
  ASSERT_EQ(records.size(), 4u);
  EXPECT_NEAR(records[1].percent, 22.8, 0.05);  // counted, not weighed
  EXPECT_FALSE(records[0].objects_total);
  const auto check = engine.check_tools(std::nullopt);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->status, ToolStatus::Found);
  EXPECT_EQ(check->required_tools, (Args{"mongodump", "mongorestore"}));
}

}  // namespace
}  // namespace quillmere
