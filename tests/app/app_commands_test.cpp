/*
 * Calls the application's commands by name through an in-process app and checks the JSON they
 * answer, then checks the menu bar and the event a menu item emits. Each test builds its own
 * InProcessApp, so the events counted in one test cannot come from another. A failed command still
 * carries a value: an object with code, message and category for file errors, a plain string for
 * argument errors.
 */
#include "api/app_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/in_process_app.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing::InProcessApp;
using testing::TempDir;

TEST(AppCommands, VersionAndInfo) {
  InProcessApp app;
  auto version = app.invoke("app_get_version", Json::object());
  ASSERT_TRUE(version.ok);
  EXPECT_EQ(version.value, "0.13.0");
  auto info = app.invoke("app_get_info", Json::object());
  ASSERT_TRUE(info.ok);
  // Collected into a vector so that the order of the keys is checked too; alphabetical order would
  // put "author" first and fail.
  std::vector<std::string> keys;
  for (auto& [key, value] : info.value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "name", "description", "author"}));
  EXPECT_EQ(info.value["version"], version.value);
  EXPECT_EQ(info.value["name"], "app");
}

TEST(AppCommands, InstallLocation) {
  InProcessApp app;
  auto answer = app.invoke("app_get_install_location", Json::object());
  ASSERT_TRUE(answer.ok);
  // Position 0 means that exePath is the first key of the serialized answer.
  EXPECT_EQ(answer.value.dump().find("{\"exePath\":"), 0u);
  EXPECT_EQ(answer.value["isTranslocated"], false);
  EXPECT_EQ(answer.value["linuxNeedsManualUpdate"], false);
}

TEST(AppCommands, TranslocationNeedsAnExactComponent) {
  EXPECT_TRUE(
      api::is_translocated_path("/private/var/folders/x/AppTranslocation/ABC/d/Q.app/Contents/MacOS/q"));
  // The plural contains the whole marker word, so a plain substring search would accept this path;
  // the next one differs only in case.
  EXPECT_FALSE(api::is_translocated_path("/private/var/AppTranslocations/q"));
  EXPECT_FALSE(api::is_translocated_path("/private/var/apptranslocation/q"));
  EXPECT_FALSE(api::is_translocated_path("/Applications/Q.app/Contents/MacOS/q"));
}

TEST(AppCommands, FileSize) {
  TempDir dir;
  // Each stream is a temporary that closes at the end of its statement, so the five bytes are on
  // disk before a size is asked for.
  std::ofstream(dir.path() / "empty");
  std::ofstream(dir.path() / "five") << "12345";
  fs::create_symlink(dir.path() / "five", dir.path() / "link");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  InProcessApp app;
  auto size = [&](const fs::path& p) { return app.invoke("files_get_size", {{"filePath", p.string()}}); };
  EXPECT_EQ(size(dir.path() / "empty").value, 0);
  EXPECT_EQ(size(dir.path() / "five").value, 5);
  // The link is followed: 5 is the size of its target, not the length of the path the link stores.
  EXPECT_EQ(size(dir.path() / "link").value, 5);
  // A directory's size depends on the file system, so only success is checked.
  EXPECT_TRUE(size(dir.path()).ok);
  // Since links are followed, a link to nothing fails just like a name that doesn't exist.
  for (const char* missing : {"missing", "dangling"}) {
    auto answer = size(dir.path() / missing);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["code"], "IMPORT_002");
    EXPECT_EQ(answer.value["message"], "Failed to get file size: No such file or directory");
    EXPECT_EQ(answer.value["category"], "IMPORT");
    EXPECT_FALSE(answer.value.contains("context"));
  }
  // Cut at the NUL, the path would name the existing file.
  auto cut = size((dir.path() / "five").string() + std::string(1, '\0') + ".x");
  EXPECT_FALSE(cut.ok);
  EXPECT_EQ(cut.value["code"], "IMPORT_002");
  EXPECT_EQ(cut.value["message"], "Failed to get file size: the path contains a NUL byte");
}

TEST(AppCommands, FileSizeArgumentErrors) {
  InProcessApp app;
  auto missing = app.invoke("files_get_size", Json::object());
  EXPECT_EQ(missing.value,
            "invalid args `filePath` for command `files_get_size`: command files_get_size missing required "
            "key filePath");
  auto wrong = app.invoke("files_get_size", {{"filePath", 5}});
  EXPECT_FALSE(wrong.ok);
  // rfind with start 0 matches only at the beginning, which leaves the rest of the type error's
  // wording open.
  EXPECT_EQ(wrong.value.get<std::string>().rfind(
                "invalid args `filePath` for command `files_get_size`: invalid type", 0),
            0u);
}

TEST(Menus, OnlyOpenSettingsEmitsAnEvent) {
  InProcessApp app;
  // The first three ids are near misses or another item: wrong case, "quit", and the right id with
  // a character appended. One event in total shows that ids are compared whole.
  for (const char* id : {"Open-settings", "quit", "open-settings2", "open-settings"})
    app.app().activate_menu_item(id);
  auto events = app.window().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "menu:open-settings");
  EXPECT_TRUE(events[0].payload.is_null());
}

TEST(Menus, PreferencesItemIsTheThirdOfTheApplicationMenu) {
  InProcessApp app;
  const auto& bar = app.app().menu();
  ASSERT_EQ(bar.menus.size(), 5u);
  const auto& item = bar.menus[0].items[2];
  EXPECT_EQ(item.id, "open-settings");
  // The escape is the single ellipsis character, so three dots would not match.
  EXPECT_EQ(item.text, "Preferences\u2026");
  EXPECT_EQ(item.accelerator, "Cmd+,");
  std::vector<std::string> titles;
  for (const auto& menu : bar.menus) titles.push_back(menu.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"quillmere", "File", "Edit", "View", "Window"}));
}

}  // namespace
}  // namespace quillmere
