/*
 * Puts an extracted bundle in place of an installed tool directory so that a failure before the
 * swap leaves the old one untouched. The names and paths are checked first, then the tree is
 * copied into a staging directory beside the target, and the listed binaries are checked and made
 * executable there. Two renames follow: the old installation goes aside, then the staging takes
 * its name. A scope guard removes the staging on each failure after it is set up, and errors leave
 * through one helper or an error factory with the caller's kind.
 */
#include "providers/support/artifact/bundle_install.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "providers/support/artifact/unique_dir.h"
#include "support/error/install_errors.h"

namespace quillmere {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(AppErrorKind kind, std::string message) { throw AppError(kind, std::move(message)); }

// Compares whole path components, so "/a/bc" is not within "/a/b" while "/a/b/c" is. Nothing is
// resolved here: links and ".." must already be gone, which is why the callers pass canonical
// paths.
bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// A listed name must be a single component, as it is later joined to the staging path. The ".."
// test matches anywhere, so "a..b" is refused as well; the colon rules out drive prefixes such as
// "C:tool".
bool is_unsafe_name(const std::string& name) {
  return name.empty() || name == "." || name.find("..") != std::string::npos ||
         name.find_first_of("/\\:") != std::string::npos;
}

// Removes a directory tree when it goes, unless kept.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
  // Uses the error_code overload because this may run while another exception unwinds, where a
  // second throw would end the process.
  ~RemoveOnExit() {
    if (!path_.empty()) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  // An empty path is the mark for nothing to remove.
  void keep() { path_.clear(); }

 private:
  fs::path path_;
};

// Picks the directory whose contents become the installation. Reading stops at the second entry,
// since two already mean there is no single wrapping folder; an empty archive or a lone file also
// yields the extraction directory itself.
fs::path bundle_root(const fs::path& extraction_dir, AppErrorKind kind) {
  std::error_code ec;
  fs::directory_iterator it(extraction_dir, ec);
  if (ec) fail(kind, fmt::format("Failed to read the extracted archive: {}", ec.message()));
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw archive_entry_read_error(kind, ec.message());
    entries.push_back(it->path());
    if (entries.size() > 1) return extraction_dir;
  }
  if (ec) throw archive_entry_read_error(kind, ec.message());
  if (entries.size() != 1) return extraction_dir;
  // Does not follow links, so a lone link to a directory is not taken for the wrapping folder.
  const fs::file_status status = fs::symlink_status(entries[0], ec);
  if (ec)
    fail(kind,
         fmt::format("Failed to inspect the extracted entry {}: {}", entries[0].string(), ec.message()));
  return fs::is_directory(status) ? entries[0] : extraction_dir;
}

// Runs after the entry was made, because canonical needs an existing path. A refusal therefore
// leaves the entry behind, and the caller's staging guard clears it away.
void check_inside(const fs::path& copied, const fs::path& staging_root, AppErrorKind kind) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(copied, ec);
  if (ec) fail(kind, fmt::format("Failed to resolve {}: {}", copied.string(), ec.message()));
  if (!is_within(resolved, staging_root)) {
    fail(kind, fmt::format("Bundle entry escapes the install directory: {}", copied.string()));
  }
}

}  // namespace

void copy_bundle_tree(const fs::path& source, const fs::path& destination, const fs::path& staging_root,
                      AppErrorKind kind) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) fail(kind, fmt::format("Failed to read the bundle directory: {}", ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw bundle_entry_read_error(kind, ec.message());
    const fs::path from = it->path();
    const fs::path to = destination / from.filename();
    // Looks at the entry itself rather than a link's target; otherwise the symlink test below
    // could not match.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) fail(kind, fmt::format("Failed to inspect a bundle entry: {}", ec.message()));
    if (fs::is_symlink(status)) {
      fail(kind, fmt::format("Refusing to install a symlink from the bundle: {}", from.string()));
    }
    if (fs::is_directory(status)) {
      fs::create_directories(to, ec);
      if (ec) fail(kind, fmt::format("Failed to create {}: {}", to.string(), ec.message()));
      // Checked before descending, so nothing is written below a directory that resolves
      // elsewhere.
      check_inside(to, staging_root, kind);
      copy_bundle_tree(from, to, staging_root, kind);
    } else {
      // Other file types, such as a FIFO, also arrive here, and copy_file reports them as errors.
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) throw file_copy_error(kind, to.string(), ec.message());
      check_inside(to, staging_root, kind);
    }
  }
  // A failed increment can end the loop by itself, so the error is looked at once more here;
  // without this a half-read directory would pass as complete.
  if (ec) throw bundle_entry_read_error(kind, ec.message());
}

std::size_t install_tool_bundle(const fs::path& install_dir, const fs::path& extraction_dir,
                                const std::vector<std::string>& binaries, AppErrorKind kind) {
  if (binaries.empty()) fail(kind, "No binaries listed in the manifest for this bundle");
  const fs::path parent = install_dir.parent_path();
  // A bare name has no parent to hold the siblings, and a path ending in a separator has an empty
  // filename; both are refused.
  if (parent.empty() || install_dir.filename().empty()) fail(kind, "Invalid install directory");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) throw tools_directory_error(kind, ec.message());
  const auto unsafe = std::find_if(binaries.begin(), binaries.end(), is_unsafe_name);
  if (unsafe != binaries.end()) fail(kind, fmt::format("Unsafe binary name in manifest: '{}'", *unsafe));

  const fs::path root = bundle_root(extraction_dir, kind);
  const fs::path canonical_extraction = fs::canonical(extraction_dir, ec);
  if (ec) fail(kind, fmt::format("Failed to resolve the extraction directory: {}", ec.message()));
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) fail(kind, fmt::format("Failed to resolve the bundle root {}: {}", root.string(), ec.message()));
  if (!is_within(canonical_root, canonical_extraction)) {
    fail(kind, fmt::format("Bundle root escapes the extraction directory: {}", canonical_root.string()));
  }

  fs::path staging;
  try {
    // A sibling of the target, so that the final rename stays within one parent directory instead
    // of needing a copy.
    staging = create_unique_dir(parent, ".staging-");
  } catch (const fs::filesystem_error& e) {
    fail(kind, fmt::format("Failed to create staging directory: {}", e.what()));
  }
  RemoveOnExit staging_guard(staging);
  const fs::path canonical_staging = fs::canonical(staging, ec);
  if (ec) fail(kind, fmt::format("Failed to resolve the staging directory: {}", ec.message()));
  copy_bundle_tree(canonical_root, canonical_staging, canonical_staging, kind);

  for (const auto& name : binaries) {
    const fs::path binary = staging / name;
    // A missing file, a directory and a link all fail this test. It precedes the permission
    // change, which would follow a link.
    if (!fs::is_regular_file(fs::symlink_status(binary, ec))) {
      fail(kind, fmt::format("Binary '{}' missing from the top level of the downloaded bundle", name));
    }
    fs::permissions(binary, fs::perms(0755), fs::perm_options::replace, ec);
    if (ec) throw file_permissions_error(kind, name, ec.message());
  }

  std::optional<fs::path> backup;
  if (fs::exists(install_dir, ec)) {
    try {
      backup = create_unique_dir(parent, ".bak-");
    } catch (const fs::filesystem_error& e) {
      fail(kind, fmt::format("Failed to reserve a backup slot: {}", e.what()));
    }
    // With the placeholder gone, the rename works whether the old installation is a directory or a
    // plain file.
    fs::remove(*backup, ec);  // only the name was wanted
    fs::rename(install_dir, *backup, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove_all(*backup, ignored);
      fail(kind, fmt::format("Failed to set aside the existing install: {}", ec.message()));
    }
  }
  // Between the two renames the install path does not exist, so a concurrent reader can briefly
  // find nothing there.
  fs::rename(staging, install_dir, ec);
  if (ec) {
    if (backup) {
      std::error_code ignored;
      fs::rename(*backup, install_dir, ignored);
    }
    fail(kind, fmt::format("Failed to install bundle: {}", ec.message()));
  }
  // The staging has become the installation, so the guard must let go of its old name.
  staging_guard.keep();
  if (backup) {
    std::error_code ignored;
    // Failing to delete the backup does not fail the installation, which is already in place.
    fs::remove_all(*backup, ignored);
  }
  return binaries.size();
}

}  // namespace quillmere
