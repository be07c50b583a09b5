/*
 * Builds small zip and tgz archives, extracts them into a work folder and installs the result as a
 * tool bundle, checking both steps through the file system. Extraction fills work/extracted under
 * limits and with fixed modes; installation takes that tree, checks the named binaries and puts it
 * in place as tools/oracle-instantclient-23. Most cases run over both formats and empty the
 * extraction folder in between, because the two steps share it. Refused input must leave the
 * outside folder empty and an earlier installation unchanged.
 */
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

// Directory iteration has no defined order, so the names are sorted before they are compared.
// Subfolders are listed by name but not entered.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A work area laid out like a download's: <root>/work/{archive,extracted} and <root>/outside.
class BundleTest : public ::testing::Test {
 protected:
  // The outside folder starts empty, so whatever a test finds there was put there by an archive
  // entry.
  BundleTest() {
    fs::create_directories(extracted());
    fs::create_directories(root.path() / "outside");
  }
  fs::path extracted() const { return root.path() / "work" / "extracted"; }
  fs::path install_dir() const { return root.path() / "tools" / "oracle-instantclient-23"; }
  // Writes the bytes to work/archive and extracts from there. The extraction folder is not emptied
  // first; a test that extracts more than once does that itself.
  void extract(const std::string& bytes, ArchiveFormat format, const ExtractLimits& limits = {}) {
    const fs::path archive = root.write_file("work/archive", bytes);
    extract_bundle_archive(archive, extracted(), format, AppErrorKind::DRIVER_002, limits);
  }
  std::size_t install(const std::vector<std::string>& binaries) {
    return install_tool_bundle(install_dir(), extracted(), binaries, AppErrorKind::DRIVER_002);
  }

  testing::TempDir root;
};

TEST_F(BundleTest, ZipAndTgzWithALoneTopFolderInstallItsContents) {
  // The library is stored as 0600, so the 0755 found after installation cannot have come from the
  // archive.
  const std::vector<ArchiveEntry> entries = {{"instantclient_23/", "", Kind::Directory, 0755},
                                             {"instantclient_23/libclntsh.dylib", "lib", Kind::File, 0600},
                                             {"instantclient_23/sub/", "", Kind::Directory, 0755},
                                             {"instantclient_23/sub/readme", "r", Kind::File, 0644}};
  // The tgz pass installs over what the zip pass left, so the second round also covers replacing
  // an existing installation.
  for (const auto& [bytes, format] : {std::pair{testing::build_zip(entries), ArchiveFormat::Zip},
                                      std::pair{testing::build_tgz(entries), ArchiveFormat::Tgz}}) {
    fs::remove_all(extracted());
    fs::create_directories(extracted());
    extract(bytes, format);
    // The result counts the named binaries, not the files copied: readme is installed too, yet the
    // answer is 1.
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
  // With two entries at the top there is no lone folder to step into, so dir stays a folder in the
  // installation instead of being replaced by its contents.
  install({"libclntsh.dylib"});
  EXPECT_EQ(names_in(install_dir()), (std::vector<std::string>{"dir", "libclntsh.dylib"}));
}

// The archive's modes are never kept: files 0644 and folders 0755 after extraction, the named
// binaries 0755 after installation; no setuid, setgid or group/other write survives.
TEST_F(BundleTest, ExtractedModesAreOursNotTheArchives) {
  // The modes are octal: the leading 4 in 04755 is the setuid bit and the leading 2 in 02775 the
  // setgid bit. The entry with 0600 shows that a narrow mode is widened just as a wide one is
  // narrowed.
  const std::vector<ArchiveEntry> entries = {{"open/", "", Kind::Directory, 0777},
                                             {"open/world_writable", "w", Kind::File, 0777},
                                             {"setuid_tool", "s", Kind::File, 04755},
                                             {"setgid_lib", "g", Kind::File, 02775},
                                             {"private", "p", Kind::File, 0600}};
  for (const auto& [bytes, format] : {std::pair{testing::build_zip(entries), ArchiveFormat::Zip},
                                      std::pair{testing::build_tgz(entries), ArchiveFormat::Tgz}}) {
    fs::remove_all(extracted());
    fs::create_directories(extracted());
    extract(bytes, format);
    const std::pair<const char*, fs::perms> extracted_modes[] = {{"open", fs::perms(0755)},
                                                                 {"open/world_writable", fs::perms(0644)},
                                                                 {"setuid_tool", fs::perms(0644)},
                                                                 {"setgid_lib", fs::perms(0644)},
                                                                 {"private", fs::perms(0644)}};
    // Checked before installing, because installation then raises the mode of the named binary.
    for (const auto& [name, mode] : extracted_modes) {
      EXPECT_EQ(fs::status(extracted() / name).permissions(), mode) << name;
    }
    install({"setuid_tool"});
    EXPECT_EQ(fs::status(install_dir() / "setuid_tool").permissions(), fs::perms(0755));
    // Only a binary named in the call becomes executable; this file was 0777 in the archive and
    // stays at 0644.
    EXPECT_EQ(fs::status(install_dir() / "open" / "world_writable").permissions(), fs::perms(0644));
  }
}

// Beyond the per-entry or the total limit the extraction fails with the limit named, before the
// entry's bytes pass it.
TEST_F(BundleTest, ExtractionStopsAtItsLimits) {
  const ExtractLimits limits{.max_total_bytes = 1000, .max_entry_bytes = 600};
  const std::string big(700, '\0');
  const std::string half(500, 'x');
  // The first case has 700 bytes, over the entry limit of 600 but under the total of 1000. In the
  // second, each entry of 500 passes by itself, a and b reach exactly 1000, and c goes over. Each
  // case can therefore meet just one of the two limits.
  const std::pair<std::vector<ArchiveEntry>, std::string> cases[] = {
      {{{"big", big}}, "entry 'big' is larger than the limit of 600 bytes"},
      {{{"a", half}, {"b", half}, {"c", half}}, "the archive expands to more than the limit of 1000 bytes"},
  };
  for (const auto& [entries, detail] : cases) {
    for (const auto& [bytes, format] : {std::pair{testing::build_zip(entries), ArchiveFormat::Zip},
                                        std::pair{testing::build_tgz(entries), ArchiveFormat::Tgz}}) {
      fs::remove_all(extracted());
      fs::create_directories(extracted());
      const std::string prefix = format == ArchiveFormat::Zip ? "Failed to extract zip archive: "
                                                              : "Failed to extract tgz archive: ";
      expect_app_error([&] { extract(bytes, format, limits); }, AppErrorKind::DRIVER_002, prefix + detail);
      // Files from before the failure may remain, so the check is on their size and not on their
      // absence.
      for (const auto& file : fs::recursive_directory_iterator(extracted())) {
        EXPECT_LE(fs::file_size(file.path()), 600u) << file.path();
      }
    }
  }
  // Up to the limits everything is written.
  fs::remove_all(extracted());
  fs::create_directories(extracted());
  // Both limits are met exactly: a has 600 bytes, and 600 + 400 makes 1000. Neither counts as
  // exceeded.
  extract(testing::build_tgz({{"a", std::string(600, 'a')}, {"b", std::string(400, 'b')}}),
          ArchiveFormat::Tgz, limits);
  EXPECT_EQ(fs::file_size(extracted() / "b"), 400u);
}

// The refusal names the entry as the archive gave it (its own text, read before it is rebased).
TEST_F(BundleTest, AnAbsoluteHardLinkIsRefusedNamingTheEntry) {
  const std::string target = (root.path() / "outside" / "abs").string();
  expect_app_error(
      [&] {
        // For link entries the second field holds the target of the link instead of file content.
        extract(testing::build_tgz({{"hard", target, Kind::Hardlink}}), ArchiveFormat::Tgz);
      },
      AppErrorKind::DRIVER_002,
      "Failed to extract tgz archive: entry 'hard' links to the absolute path '" + target + "'");
}

TEST_F(BundleTest, HostileEntriesWriteNothingOutsideTheExtractionFolder) {
  const std::string outside = (root.path() / "outside" / "abs").string();
  // Four ways to reach the outside folder: climbing with "..", an absolute path, a symlink
  // followed by a file written through it, and a hard link to an absolute path. The symlink has to
  // come first in its archive, since the second entry relies on it.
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
      // The constructor made this folder empty and the test writes nothing there itself, so a
      // single file in it means an entry got out.
      EXPECT_TRUE(fs::is_empty(root.path() / "outside")) << entries[0].path;
    }
  }
}

TEST_F(BundleTest, ASymlinkAnywhereFailsAndKeepsTheOldInstall) {
  fs::create_directories(install_dir());
  root.write_file("tools/oracle-instantclient-23/libclntsh.dylib", "old");
  fs::create_directories(extracted() / "pkg" / "deep");
  root.write_file("work/extracted/pkg/libclntsh.dylib", "new");
  // The link is made directly on disk, so installation has to find it without help from
  // extraction. It lies two folders down, which a check of the top level would miss.
  fs::create_symlink("/etc", extracted() / "pkg" / "deep" / "etc");
  // The message has the resolved path of the extraction folder, which can differ from the plain
  // one where the temporary folder is itself reached through a link. Only that part is resolved;
  // resolving the whole path would follow the link to its target.
  const std::string link = (fs::canonical(extracted()) / "pkg" / "deep" / "etc").string();
  expect_app_error([&] { install({"libclntsh.dylib"}); }, AppErrorKind::DRIVER_002,
                   "Refusing to install a symlink from the bundle: " + link);
  EXPECT_EQ(read_file(install_dir() / "libclntsh.dylib"), "old");
  // A staging folder left beside the installation would appear here as a second name.
  EXPECT_EQ(names_in(install_dir().parent_path()), std::vector<std::string>{"oracle-instantclient-23"});
}

TEST_F(BundleTest, UnsafeOrMissingBinariesStopBeforeAnythingIsStaged) {
  // This file keeps sub from being a lone top folder. With sub alone, its contents would count as
  // the top level and only_here would be found.
  root.write_file("work/extracted/libclntsh.dylib", "l");
  root.write_file("work/extracted/sub/only_here", "x");
  // The second case puts a valid name before "..", so one good name does not let the list through.
  // The last names a file that exists, but one level too deep.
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
    // The parent folder may or may not have been created by the time of the refusal; if it was,
    // nothing may be staged in it.
    if (fs::exists(install_dir().parent_path())) {
      EXPECT_TRUE(fs::is_empty(install_dir().parent_path()));
    }
  }
}

TEST_F(BundleTest, TheParentIsCreatedFirst) {
  root.write_file("work/extracted/tool", "t");
  // Neither a nor a/b exists yet, so more than one level has to be created.
  const fs::path deep = root.path() / "a" / "b" / "slot";
  EXPECT_EQ(install_tool_bundle(deep, extracted(), {"tool"}, AppErrorKind::BACKUP_010), 1U);
  EXPECT_EQ(read_file(deep / "tool"), "t");
}

TEST_F(BundleTest, ArchiveFailuresHaveTheirMessages) {
  expect_app_error([&] { extract_zip(root.path() / "none", extracted(), AppErrorKind::DRIVER_002); },
                   AppErrorKind::DRIVER_002, "Failed to open archive: No such file or directory");
  // The same bytes are given to both readers, so the format passed in decides which error results,
  // not the content.
  const fs::path junk = root.write_file("junk", "not an archive at all");
  for (auto format : {ArchiveFormat::Zip, ArchiveFormat::Tgz}) {
    try {
      extract_bundle_archive(junk, extracted(), format, AppErrorKind::DRIVER_002);
      ADD_FAILURE();
    } catch (const AppError& e) {
      // The wording up to the colon is fixed for each format; the detail after it is not compared.
      const char* prefix =
          format == ArchiveFormat::Zip ? "Failed to read zip archive: " : "Failed to extract tgz archive: ";
      EXPECT_EQ(e.message().rfind(prefix, 0), 0U) << e.message();
    }
  }
}

}  // namespace
}  // namespace quillmere
