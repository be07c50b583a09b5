#include "providers/support/artifact/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "providers/support/artifact/archive_library.h"

namespace quillmere {
namespace {

struct ReadDeleter {
  void operator()(archive* a) const {
    if (a) archive_read_free(a);
  }
};
struct WriteDeleter {
  void operator()(archive* a) const {
    if (a) archive_write_free(a);
  }
};
using ArchiveReadPtr = std::unique_ptr<archive, ReadDeleter>;
using ArchiveWritePtr = std::unique_ptr<archive, WriteDeleter>;

// Entries are written under the destination's absolute path, which libarchive's
// no-absolute-paths guard would refuse; so absolute entry paths are refused here, before the
// prefix, and the ".." and through-a-link guards stay libarchive's.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                              ARCHIVE_EXTRACT_SECURE_SYMLINKS;

std::string error_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

// The entry's path below `root`, or none when the archive gives it as an absolute one. The names
// are copied first: setting the path replaces the storage the entry's own pointers point into.
bool rebase(archive_entry* entry, const std::filesystem::path& root, std::string& refused) {
  const char* raw_path = archive_entry_pathname(entry);
  const std::string path = raw_path ? raw_path : "";
  if (path.empty() || path[0] == '/') {
    refused = fmt::format("entry '{}' has an absolute or empty path", path);
    return false;
  }
  const char* raw_link = archive_entry_hardlink(entry);
  const std::optional<std::string> link = raw_link ? std::optional<std::string>(raw_link) : std::nullopt;
  if (link && (*link)[0] == '/') {
    refused = fmt::format("entry '{}' links to the absolute path '{}'", path, *link);
    return false;
  }
  archive_entry_copy_pathname(entry, (root / path).c_str());
  if (link) archive_entry_copy_hardlink(entry, (root / *link).c_str());
  return true;
}

// Owner-written, world-readable, nothing special: the archive's own mode bits are never kept.
void normalise_mode(archive_entry* entry) {
  const auto type = archive_entry_filetype(entry);
  if (type == AE_IFDIR) {
    archive_entry_set_perm(entry, 0755);
  } else if (type == AE_IFREG) {
    archive_entry_set_perm(entry, 0644);
  }
}

[[noreturn]] void fail(AppErrorKind kind, const char* message, const std::string& detail) {
  throw AppError(kind, fmt::format(fmt::runtime(message), detail));
}

// A tgz archive is read as it is written out, so both steps fail with one text.
constexpr char kTgzFailed[] = "Failed to extract tgz archive: {}";

struct Messages {
  const char* read;     // reading the archive's structure
  const char* extract;  // writing its entries out
};

// Refuses an entry reaching `size` bytes (sparse holes count: they are what the disk would be
// asked to hold) beyond the per-entry limit, or the archive beyond the total.
template <typename Fail>
void check_size(std::uint64_t size, std::uint64_t written, const std::string& name,
                const ExtractLimits& limits, const Fail& fail, const Messages& messages) {
  if (size > limits.max_entry_bytes) {
    fail(messages.extract,
         fmt::format("entry '{}' is larger than the limit of {} bytes", name, limits.max_entry_bytes));
  }
  if (size > limits.max_total_bytes - std::min(written, limits.max_total_bytes)) {
    fail(messages.extract,
         fmt::format("the archive expands to more than the limit of {} bytes", limits.max_total_bytes));
  }
}

void extract(const std::filesystem::path& archive_path, const std::filesystem::path& destination,
             ArchiveFormat format, AppErrorKind kind, const ExtractLimits& limits) {
  {
    std::FILE* probe = std::fopen(archive_path.c_str(), "rb");
    if (!probe) throw AppError(kind, fmt::format("Failed to open archive: {}", std::strerror(errno)));
    std::fclose(probe);
  }
  const Messages messages = format == ArchiveFormat::Zip ? Messages{"Failed to read zip archive: {}",
                                                                    "Failed to extract zip archive: {}"}
                                                         : Messages{kTgzFailed, kTgzFailed};
  auto fail = [kind](const char* message, const std::string& detail) {
    quillmere::fail(kind, message, detail);
  };

  load_libarchive();
  ArchiveReadPtr reader(archive_read_new());
  ArchiveWritePtr writer(archive_write_disk_new());
  if (!reader || !writer) fail(messages.read, "out of memory");
  if (format == ArchiveFormat::Zip) {
    archive_read_support_format_zip(reader.get());
  } else {
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
  }
  archive_write_disk_set_options(writer.get(), kExtractFlags);
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(destination, ec);
  if (ec) fail(messages.extract, ec.message());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    fail(messages.read, error_text(reader.get()));
  }
  std::uint64_t written = 0;  // the extents of the finished entries
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) fail(messages.read, error_text(reader.get()));
    std::string refused;
    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    if (!rebase(entry, root, refused)) fail(messages.extract, refused);
    normalise_mode(entry);
    const auto declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (declared > 0) check_size(static_cast<std::uint64_t>(declared), written, name, limits, fail, messages);
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
      fail(messages.extract, error_text(writer.get()));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    std::uint64_t entry_end = 0;
    for (;;) {
      const int data = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (data == ARCHIVE_EOF) break;
      if (data < ARCHIVE_WARN) fail(messages.read, error_text(reader.get()));
      entry_end = std::max(entry_end, static_cast<std::uint64_t>(offset) + size);
      check_size(entry_end, written, name, limits, fail, messages);
      if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
        fail(messages.extract, error_text(writer.get()));
      }
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
      fail(messages.extract, error_text(writer.get()));
    written += entry_end;
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) fail(messages.extract, error_text(writer.get()));
}

}  // namespace

void extract_bundle_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                            ArchiveFormat format, AppErrorKind error_kind, const ExtractLimits& limits) {
  extract(archive, destination, format, error_kind, limits);
}

void extract_zip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                 AppErrorKind error_kind, const ExtractLimits& limits) {
  extract(archive, destination, ArchiveFormat::Zip, error_kind, limits);
}

void extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    AppErrorKind error_kind, const ExtractLimits& limits) {
  extract(archive, destination, ArchiveFormat::Tgz, error_kind, limits);
}

}  // namespace quillmere
