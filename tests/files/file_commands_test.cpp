/*
 * Invokes the file commands through an in-process app and checks their answers: detecting a
 * backup's format, filtering a list of paths down to those that exist, and showing a file or
 * folder on the desktop. The fixture registers an opener that records its arguments, so the tests
 * can inspect what would be started without starting anything. Files and links are made in a
 * temporary directory that belongs to the fixture. A last table tests the extension rule by
 * itself, without the app.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "api/backup_file_format.h"
#include "host/opener.h"
#include "support/in_process_app.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

// Keeps the argument vectors it was asked to start; `fail_with` makes it fail as a missing tool.
class RecordingOpener : public host::Opener {
 public:
  // The call is recorded before the failure is thrown, so an attempt that fails is listed too.
  void open(const std::vector<std::string>& arguments) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(arguments);
    if (fail_with) throw std::system_error(fail_with, std::generic_category());
  }
  // Returns a copy made under the lock, so the caller can go through it without holding the mutex.
  std::vector<std::vector<std::string>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // An errno value such as ENOENT; zero lets open succeed.
  int fail_with = 0;

 private:
  // Mutable so that the const calls() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> calls_;
};

class FileCommands : public ::testing::Test {
 protected:
  // The opener is registered before a test body runs, and the fixture keeps its own shared pointer
  // to read the recorded calls.
  FileCommands() { app_.handle().manage<host::Opener>(opener_); }

  Answer detect(const std::string& type, const fs::path& path) {
    return app_.invoke("files_detect_format", {{"databaseType", type}, {"filePath", path.string()}});
  }
  // Creates the file and returns its path, so a table row can make the file it names.
  fs::path file(const std::string& name, const std::string& content = "") {
    return dir_.write_file(name, content);
  }

  // Members are destroyed in reverse order, so the app goes first and the directory is still there
  // until then.
  TempDir dir_;
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  InProcessApp app_;
};

TEST_F(FileCommands, DetectionFollowsTypeAndExtension) {
  // These are directories on purpose: db.tar is still reported as tar by its extension, while
  // mongo_dump, which has none, is a directory dump for MongoDB.
  fs::create_directories(dir_.path() / "mongo_dump");
  fs::create_directories(dir_.path() / "db.tar");
  fs::create_directories(dir_.path() / "x.d");
  struct Case {
    std::string type;
    fs::path path;
    std::string format;
    std::string extension;
  };
  const fs::path sql = file("db.sql", "select 1;");
  // Type names match in mixed case, but extensions do not: db.SQL is unknown for PostgreSQL and
  // binary for SQLite. The last extension decides, so backup.tar.gz gives gz, and .sql has none at
  // all. Rows are evaluated in order, which lets the sqlite row use the db.SQL that the row before
  // it created.
  const std::vector<Case> cases = {
      {"pg", sql, "plain", "sql"},
      {"postgres", sql, "plain", "sql"},
      {"PostgreSQL", sql, "plain", "sql"},
      {"crdb", sql, "crdb", "sql"},
      {"cockroach", file("any"), "crdb", ""},
      {"postgresql", file("db.SQL"), "unknown", "SQL"},
      {"sqlite", dir_.path() / "db.SQL", "binary", "SQL"},
      {"sqlite3", sql, "sql", "sql"},
      {"postgresql", file("backup.tar.gz"), "unknown", "gz"},
      {"postgresql", file("dump"), "unknown", ""},
      {"postgresql", file(".sql"), "unknown", ""},
      {"postgresql", file("x.dump"), "custom", "dump"},
      {"postgresql", file("x.backup"), "custom", "backup"},
      {"postgresql", file("dump."), "unknown", ""},
      {"postgresql", dir_.path() / "db.tar", "tar", "tar"},
      {"postgresql", dir_.path() / "x.d/", "unknown", "d"},
      {"postgresql", dir_.path() / "x.d" / ".", "unknown", "d"},
      {"mongodb", dir_.path() / "mongo_dump", "directory", ""},
      {"mongo", file("x.gz"), "archive", "gz"},
      {"redis", file("dump.rdb"), "rdb", "rdb"},
      {"redis", file("keys.json"), "json", "json"},
      {"redis", file("dump.txt"), "unknown", "txt"},
      {"mssql", file("db.bak"), "bak", "bak"},
      {"oracle", sql, "sql", "sql"},
      {"mariadb", file("x.gz"), "sql", "gz"},
      {"redshift", sql, "unknown", "sql"},
      {"ch", sql, "unknown", "sql"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.path.string());
    const Answer answer = detect(c.type, c.path);
    ASSERT_TRUE(answer.ok) << answer.value;
    // Comparing the keys as a list fixes their order as well as their names; sorted by name they
    // would be extension, format, size.
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.value.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "size", "extension"}));
    EXPECT_EQ(answer.value["format"], c.format);
    EXPECT_EQ(answer.value["extension"], c.extension);
  }
  // The content "select 1;" is 9 bytes long.
  EXPECT_EQ(detect("pg", sql).value["size"], 9);
  EXPECT_EQ(detect("pg", file("empty.sql")).value["size"], 0);
}

TEST_F(FileCommands, DetectionFailures) {
  // Both the type and the file are wrong here, and the answer names the type, so the type is
  // checked before the file is looked up.
  const Answer unknown = detect("foo", dir_.path() / "missing.sql");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value["code"], "VALID_001");
  EXPECT_EQ(unknown.value["message"], "Unknown database type: foo");
  // The type is not trimmed: the leading space makes it unknown and is repeated in the message.
  EXPECT_EQ(detect(" pg", file("a.sql")).value["message"], "Unknown database type:  pg");

  const Answer missing = detect("pg", dir_.path() / "missing.sql");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value["code"], "BACKUP_006");
  EXPECT_EQ(missing.value["message"], "File not found: No such file or directory (os error 2)");
  EXPECT_FALSE(missing.value.contains("context"));

  // The link itself exists but its target does not, so detection has to follow links to report it
  // as missing.
  fs::create_symlink(dir_.path() / "gone", dir_.path() / "dangling");
  EXPECT_EQ(detect("pg", dir_.path() / "dangling").value["code"], "BACKUP_006");
  // The explicit length keeps the NUL in the string. A system call would stop reading at that NUL
  // and find real.sql, which exists, so the path must be refused before it gets there.
  const std::string with_nul = file("real.sql").string() + std::string("\0x", 2);
  const Answer nul = app_.invoke("files_detect_format", {{"databaseType", "pg"}, {"filePath", with_nul}});
  EXPECT_EQ(nul.value["message"], "File not found: the path contains a NUL byte");
  // An argument of the wrong type is answered with a plain string, not with an object that has a
  // code and a message.
  const Answer not_text = app_.invoke("files_detect_format", {{"databaseType", "pg"}, {"filePath", 5}});
  EXPECT_TRUE(not_text.value.is_string());
}

TEST_F(FileCommands, ExistKeepsOrderAndDuplicates) {
  fs::create_symlink(dir_.path() / "gone", dir_.path() / "dangling");
  const std::string dangling = (dir_.path() / "dangling").string();
  // /etc is listed twice and comes back twice. The missing path, the dangling link, the empty text
  // and "/etc" followed by a NUL (5 bytes) are left out.
  const Answer answer = app_.invoke(
      "files_exist", {{"paths", {"/etc", "/nope", "/etc", dangling, std::string("/etc\0", 5), ""}}});
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json::parse(R"(["/etc","/etc"])"));
  EXPECT_EQ(app_.invoke("files_exist", {{"paths", Json::array()}}).value, Json::array());
}

TEST_F(FileCommands, OpenersGetAbsolutePathsOfWhatExists) {
  // A file named -R looks like an option when passed as a relative path, so the opener must
  // receive its absolute path.
  const fs::path target = file("-R");
  // The working directory belongs to the whole process. It is restored before the first assertion,
  // because a failing ASSERT returns at once and would leave later tests in a deleted directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  const Answer reveal = app_.invoke("files_reveal_in_folder", {{"filePath", "-R"}});
  const Answer open = app_.invoke("files_open_folder", {{"path", "."}});
  fs::current_path(cwd);
  ASSERT_TRUE(reveal.ok) << reveal.value;
  EXPECT_TRUE(reveal.value.is_null());
  ASSERT_TRUE(open.ok) << open.value;
  const auto calls = opener_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-R", target.string()}));
  // The dot is joined to the working directory but not resolved, so the path keeps its trailing
  // "/.".
  EXPECT_EQ(calls[1], (std::vector<std::string>{(dir_.path() / ".").string()}));
}

TEST_F(FileCommands, MissingPathsFailBeforeAnyProcess) {
  const std::string missing = (dir_.path() / "nope").string();
  const Answer reveal = app_.invoke("files_reveal_in_folder", {{"filePath", missing}});
  // The two commands share the message for a missing path but differ in code: BACKUP_006 for
  // revealing, EXPORT_001 for opening.
  EXPECT_EQ(reveal.value["code"], "BACKUP_006");
  EXPECT_EQ(reveal.value["message"], "Path does not exist: " + missing);
  const Answer open = app_.invoke("files_open_folder", {{"path", missing}});
  EXPECT_EQ(open.value["code"], "EXPORT_001");
  EXPECT_EQ(open.value["message"], "Path does not exist: " + missing);
  EXPECT_TRUE(opener_->calls().empty());

  // From here the path exists and the opener fails, so the errors describe the start of the tool
  // instead of the path.
  opener_->fail_with = ENOENT;
  const Answer unstarted = app_.invoke("files_reveal_in_folder", {{"filePath", dir_.path().string()}});
  EXPECT_EQ(unstarted.value["code"], "BACKUP_001");
  EXPECT_EQ(unstarted.value["message"],
            "Failed to show file in folder: No such file or directory (os error 2)");
  EXPECT_EQ(app_.invoke("files_open_folder", {{"path", dir_.path().string()}}).value["message"],
            "Failed to open folder: No such file or directory (os error 2)");
}

TEST(PathExtension, FollowsTheLastComponent) {
  // No extension and an empty one are different answers: .bashrc has none, while "dump." has an
  // empty one. Trailing slashes and "." components are skipped, so /tmp/x.d//./ still gives d.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/tmp/a.sql", "sql"},
      {"a.b.c", "c"},
      {"/tmp/x.d/", "d"},
      {"/tmp/x.d/.", "d"},
      {"/tmp/x.d//./", "d"},
      {".bashrc", {}},
      {"/a/..", {}},
      {"dump.", ""},
      {"/", {}},
      {"", {}},
      {".", {}},
      {"a/b", {}},
      {"...", ""},
      {"..a", "a"},
      {"rel/x.SQL", "SQL"},
  };
  for (const auto& [path, extension] : cases) {
    const auto got = api::path_extension(path);
    // The result is turned into an optional std::string so that both sides have the same type,
    // with nullopt kept apart from an empty text.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, extension) << path;
  }
}

}  // namespace
}  // namespace quillmere::testing
