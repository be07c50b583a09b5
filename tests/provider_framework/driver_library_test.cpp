/*
 * Checks how a native driver library is located. A directory named by the user is searched alone;
 * without one, the managed directory under the root and, if the requirement allows it, the
 * directories in environment variables come into play. There are three outcomes: a location with
 * its source, nullopt when nothing turned up, and a DRIVER_001 error when the user's directory
 * lacks the library. The tests only place files with the right names in temporary directories, so
 * no real driver has to be installed.
 */
#include "providers/database/driver_library.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "support/expect_app_error.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Runs the test body in a given working directory.
class ScopedCwd {
 public:
  // old_ is initialised before the constructor body runs, so it captures the directory to return
  // to. The working directory belongs to the whole process, so nested objects must be destroyed in
  // reverse order of creation.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Both file names are alternatives, and either one makes a directory match. The variables are
// listed in the order they are searched, and the major 23 becomes the suffix of the managed
// directory name.
DriverRequirement requirement(bool search_environment) {
  return DriverRequirement{"oracle-instantclient",
                           {"QM_TEST_DRIVER_HOME", "QM_TEST_DRIVER_PATH"},
                           {"libclntsh.so", "libclntsh.so.23.1"},
                           23,
                           true,
                           search_environment};
}

TEST(FindLibraryInDir, DirectoryThenLibSubdirectoryRegularFilesOnly) {
  TempDir dir;
  const std::vector<std::string> files{"libclntsh.so", "libclntsh.so.23.1"};
  EXPECT_EQ(find_library_in_dir(dir.path(), files), std::nullopt);

  fs::create_directories(dir.path() / "libclntsh.so");  // a directory of that name does not count
  EXPECT_EQ(find_library_in_dir(dir.path(), files), std::nullopt);

  // Only the second file name exists, and only under lib, so the result is the lib directory
  // itself and not the path passed in.
  dir.write_file("lib/libclntsh.so.23.1", "");
  EXPECT_EQ(find_library_in_dir(dir.path(), files), (dir.path() / "lib").string());

  // The symlink counts because it leads to a regular file. Both places match now, and the
  // directory itself wins over lib.
  fs::create_symlink(dir.path() / "lib/libclntsh.so.23.1", dir.path() / "libclntsh.so.23.1");
  EXPECT_EQ(find_library_in_dir(dir.path(), files), dir.path().string());
}

TEST(ManagedDriverDir, RootToolsNamespaceAndVersion) {
  EXPECT_EQ(managed_driver_dir(requirement(true), "/data"), "/data/tools/oracle-instantclient-23");
}

TEST(CheckDriverLibrary, UserDirectoryWithoutTheLibraryFailsWithItsContext) {
  TempDir root;
  TempDir user;
  root.write_file("tools/oracle-instantclient-23/libclntsh.so", "");  // never tried
  // The managed directory above holds the library, so a fallback to it would succeed and no error
  // would appear.
  const auto error = testing::expect_app_error(
      [&] { check_driver_library(root.path(), requirement(true), user.path().string()); },
      AppErrorKind::DRIVER_001,
      "No oracle-instantclient driver library (libclntsh.so, libclntsh.so.23.1) was found in " +
          user.path().string() +
          " (or its `lib` subdirectory). Point this connection at the directory holding that "
          "library.");
  ASSERT_TRUE(error && error->context());
  EXPECT_EQ(*error->context(), (ErrorContext{{"driver_namespace", "oracle-instantclient"},
                                             {"user_driver_dir", user.path().string()}}));
}

TEST(CheckDriverLibrary, RelativeOrEmptyUserDirectoryIsNeverSearched) {
  TempDir root;
  TempDir cwd;
  // With these two files, "." and "drivers" would both match if they were resolved against the
  // working directory.
  cwd.write_file("libclntsh.so", "");
  cwd.write_file("drivers/libclntsh.so", "");
  const ScopedCwd in_cwd(cwd.path());
  for (const char* user_dir : {"", ".", "drivers"}) {
    const auto error = testing::expect_app_error(
        [&] { check_driver_library(root.path(), requirement(true), std::string(user_dir)); },
        AppErrorKind::DRIVER_001,
        "No oracle-instantclient driver library (libclntsh.so, libclntsh.so.23.1) was found in " +
            std::string(user_dir) +
            " (or its `lib` subdirectory). Point this connection at the directory holding that "
            "library.");
    EXPECT_TRUE(error) << "user dir '" << user_dir << "'";
  }
}

TEST(CheckDriverLibrary, FoundPlacesAndTheirSources) {
  TempDir root;
  TempDir user;
  user.write_file("lib/libclntsh.so", "");
  EXPECT_EQ(check_driver_library(root.path(), requirement(true), user.path().string()),
            (DriverLocation{(user.path() / "lib").string(), DriverSource::User}));

  root.write_file("tools/oracle-instantclient-23/libclntsh.so", "");
  // The user directory still holds the library, but passing nullopt keeps it out of the search.
  EXPECT_EQ(
      check_driver_library(root.path(), requirement(true), std::nullopt),
      (DriverLocation{(root.path() / "tools/oracle-instantclient-23").string(), DriverSource::Managed}));
}

TEST(CheckDriverLibrary, NothingFoundIsNoneNotAnError) {
  TempDir root;
  const ScopedEnv home("QM_TEST_DRIVER_HOME", "/nonexistent/qm");
  EXPECT_EQ(check_driver_library(root.path(), requirement(true), std::nullopt), std::nullopt);
  EXPECT_EQ(check_driver_library(root.path(), requirement(false), std::nullopt), std::nullopt);
}

TEST(CheckDriverLibrary, EnvironmentInVariableOrderOnlyWhenAllowed) {
  TempDir root;
  TempDir first;
  TempDir second;
  first.write_file("libclntsh.so", "");
  second.write_file("libclntsh.so", "");
  // The value is a colon-separated list. Its first piece does not exist and is passed over, and
  // the second matches before QM_TEST_DRIVER_PATH gets its turn, although that would match too.
  const ScopedEnv home("QM_TEST_DRIVER_HOME", "/nonexistent/qm:" + second.path().string());
  const ScopedEnv path("QM_TEST_DRIVER_PATH", first.path().string());
  EXPECT_EQ(check_driver_library(root.path(), requirement(true), std::nullopt),
            (DriverLocation{second.path().string(), DriverSource::Environment}));
  // Both variables are still set here, so only the requirement's flag keeps them from being used.
  EXPECT_EQ(check_driver_library(root.path(), requirement(false), std::nullopt), std::nullopt);
}

TEST(CheckDriverLibrary, EmptyAndRelativePiecesAreNeverSearched) {
  TempDir root;
  TempDir cwd;
  cwd.write_file("libclntsh.so", "");
  cwd.write_file("relative/libclntsh.so", "");
  const ScopedCwd in_cwd(cwd.path());
  // Pieces are judged one by one: "./relative:." splits into "./relative" and ".", and both lead
  // to a library from this working directory, yet neither may be used.
  for (const char* value : {"", ":", "::/nonexistent/qm", "relative", "./relative:.", "lib"}) {
    const ScopedEnv home("QM_TEST_DRIVER_HOME", value);
    EXPECT_EQ(check_driver_library(root.path(), requirement(true), std::nullopt), std::nullopt)
        << "value '" << value << "'";
  }
}

}  // namespace
}  // namespace quillmere
