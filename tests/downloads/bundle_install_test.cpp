#include "providers/support/artifact/bundle_install.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "providers/support/artifact/archive_extract.h"
#include "support/archive_builder.h"
#include "support/expect_app_error.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::expect_app_error;
using Kind = ArchiveEntry::Kind;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A work area laid out like a download's: <root>/work/{archive,extracted} and <root>/outside.
class BundleTest : public ::testing::Test {
 protected:
  BundleTest() {
    fs::create_directories(extracted());
    fs::create_directories(root.path() / "outside");
  }
  fs::path extracted() const { return root.path() / "work" / "extracted"; }
  fs::path install_dir() const { return root.path() / "tools" / "oracle-instantclient-23"; }
  void extract(const std::string& bytes, ArchiveFormat format) {
    const fs::path archive = root.write_file("work/archive", bytes);
    extract_bundle_archive(archive, extracted(), format, AppErrorKind::DRIVER_002);
  }
  std::size_t install(const std::vector<std::string>& binaries) {
    return install_tool_bundle(install_dir(), extracted(), binaries, AppErrorKind::DRIVER_002);
  }

  testing::TempDir root;
};

TEST_F(BundleTest, ZipAndTgzWithALoneTopFolderInstallItsContents) {
  const std::vector<ArchiveEntry> entries = {{"instantclient_23/", "", Kind::Directory, 0755},
                                             {"instantclient_23/libclntsh.dylib", "lib", Kind::File, 0600},
                                             {"instantclient_23/sub/", "", Kind::Directory, 0755},
                                             {"instantclient_23/sub/readme", "r", Kind::File, 0644}};
  for (const auto& [bytes, format] : {std::pair{testing::build_zip(entries), ArchiveFormat::Zip},
                                      std::pair{testing::build_tgz(entries), ArchiveFormat::Tgz}}) {
    fs::remove_all(extracted());
    fs::create_directories(extracted());
    extract(bytes, format);
    EXPECT_EQ(install({"libclntsh.dylib"}), 1U);
    EXPECT_EQ(read_file(install_dir() / "libclntsh.dylib"), "lib");
    EXPECT_EQ(read_file(install_dir() / "sub" / "readme"), "r");
    EXPECT_EQ(fs::status(install_dir() / "libclntsh.dylib").permissions(), fs::perms(0755));
    // Reinstalling over the first leaves only the slot behind.
    EXPECT_EQ(names_in(install_dir().parent_path()), std::vector<std::string>{"oracle-instantclient-23"});
  }
}

TEST_F(BundleTest, AFolderBesideAFileInstallsBothAtTheTop) {
  extract(testing::build_tgz({{"dir/", "", Kind::Directory}, {"dir/a", "a"}, {"libclntsh.dylib", "l"}}),
          ArchiveFormat::Tgz);
  install({"libclntsh.dylib"});
  EXPECT_EQ(names_in(install_dir()), (std::vector<std::string>{"dir", "libclntsh.dylib"}));
}

TEST_F(BundleTest, HostileEntriesWriteNothingOutsideTheExtractionFolder) {
  const std::string outside = (root.path() / "outside" / "abs").string();
  const std::vector<std::vector<ArchiveEntry>> hostile = {
      {{"../outside/dotdot", "x"}},
      {{outside, "x"}},
      {{"etc_link", (root.path() / "outside").string(), Kind::Symlink}, {"etc_link/through", "x"}},
      {{"hard", outside, Kind::Hardlink}},
  };
  for (const auto& entries : hostile) {
    for (const auto& [bytes, format] : {std::pair{testing::build_zip(entries), ArchiveFormat::Zip},
                                        std::pair{testing::build_tgz(entries), ArchiveFormat::Tgz}}) {
      fs::remove_all(extracted());
      fs::create_directories(extracted());
      try {
        extract(bytes, format);
      } catch (const AppError&) {
        // Failing the extraction is one of the two allowed outcomes; skipping is the other.
      }
      EXPECT_TRUE(fs::is_empty(root.path() / "outside")) << entries[0].path;
    }
  }
}

TEST_F(BundleTest, ASymlinkAnywhereFailsAndKeepsTheOldInstall) {
  fs::create_directories(install_dir());
  root.write_file("tools/oracle-instantclient-23/libclntsh.dylib", "old");
  fs::create_directories(extracted() / "pkg" / "deep");
  root.write_file("work/extracted/pkg/libclntsh.dylib", "new");
  fs::create_symlink("/etc", extracted() / "pkg" / "deep" / "etc");
  const std::string link = (fs::canonical(extracted()) / "pkg" / "deep" / "etc").string();
  expect_app_error([&] { install({"libclntsh.dylib"}); }, AppErrorKind::DRIVER_002,
                   "Refusing to install a symlink from the bundle: " + link);
  EXPECT_EQ(read_file(install_dir() / "libclntsh.dylib"), "old");
  EXPECT_EQ(names_in(install_dir().parent_path()), std::vector<std::string>{"oracle-instantclient-23"});
}

TEST_F(BundleTest, UnsafeOrMissingBinariesStopBeforeAnythingIsStaged) {
  root.write_file("work/extracted/libclntsh.dylib", "l");
  root.write_file("work/extracted/sub/only_here", "x");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"a/b"}, "Unsafe binary name in manifest: 'a/b'"},
      {{"libclntsh.dylib", ".."}, "Unsafe binary name in manifest: '..'"},
      {{""}, "Unsafe binary name in manifest: ''"},
      {{"c:d"}, "Unsafe binary name in manifest: 'c:d'"},
      {{}, "No binaries listed in the manifest for this bundle"},
      {{"only_here"}, "Binary 'only_here' missing from the top level of the downloaded bundle"},
  };
  for (const auto& [binaries, message] : cases) {
    expect_app_error([&] { install(binaries); }, AppErrorKind::DRIVER_002, message);
    EXPECT_FALSE(fs::exists(install_dir()));
    if (fs::exists(install_dir().parent_path())) {
      EXPECT_TRUE(fs::is_empty(install_dir().parent_path()));
    }
  }
}

TEST_F(BundleTest, TheParentIsCreatedFirst) {
  root.write_file("work/extracted/tool", "t");
  const fs::path deep = root.path() / "a" / "b" / "slot";
  EXPECT_EQ(install_tool_bundle(deep, extracted(), {"tool"}, AppErrorKind::BACKUP_010), 1U);
  EXPECT_EQ(read_file(deep / "tool"), "t");
}

TEST_F(BundleTest, ArchiveFailuresHaveTheirMessages) {
  expect_app_error([&] { extract_zip(root.path() / "none", extracted(), AppErrorKind::DRIVER_002); },
                   AppErrorKind::DRIVER_002, "Failed to open archive: No such file or directory");
  const fs::path junk = root.write_file("junk", "not an archive at all");
  for (auto format : {ArchiveFormat::Zip, ArchiveFormat::Tgz}) {
    try {
      extract_bundle_archive(junk, extracted(), format, AppErrorKind::DRIVER_002);
      ADD_FAILURE();
    } catch (const AppError& e) {
      const char* prefix =
          format == ArchiveFormat::Zip ? "Failed to read zip archive: " : "Failed to extract tgz archive: ";
      EXPECT_EQ(e.message().rfind(prefix, 0), 0U) << e.message();
    }
  }
}

}  // namespace
}  // namespace quillmere
