/*
 * Builds zip and gzip-compressed tar archives in memory with libarchive and returns their bytes as
 * a string. Both public functions share one routine, which sets the format, writes a header and
 * any content for each entry in the given order, and closes the archive. libarchive delivers its
 * output through a callback that appends to the result string.
 */
#include "support/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace quillmere::testing {
namespace {

// The return value tells libarchive how many bytes were taken; here it is the full size, so no
// block is offered again.
la_ssize_t append(struct archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

std::string build(const std::vector<ArchiveEntry>& entries, bool zip) {
  std::unique_ptr<struct archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                        &archive_write_free);
  if (zip) {
    archive_write_set_format_zip(writer.get());
  } else {
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_add_filter_gzip(writer.get());
  }
  // A last block of 1 byte means no padding, so the string ends where the archive does.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  std::string out;
  if (archive_write_open(writer.get(), &out, nullptr, append, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(writer.get()));
  }
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        &archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
    switch (e.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The size must be known before the header is written, because a tar header comes ahead of
        // the data and contains it.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::Directory:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        // For both kinds of link, content holds the target path and no data follows the header.
        archive_entry_set_symlink(entry.get(), e.content.c_str());
        break;
      case ArchiveEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.content.c_str());
        break;
    }
    // Warnings count as failures too, so an entry that libarchive had to alter does not slip into
    // a test.
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
      throw std::runtime_error(archive_error_string(writer.get()));
    }
    if (e.kind == ArchiveEntry::Kind::File && !e.content.empty()) {
      archive_write_data(writer.get(), e.content.data(), e.content.size());
    }
  }
  // Closing writes the end of the archive, such as the zip directory or the last compressed bytes,
  // so it must come before out is returned.
  archive_write_close(writer.get());
  return out;
}

}  // namespace

std::string build_zip(const std::vector<ArchiveEntry>& entries) { return build(entries, true); }
std::string build_tgz(const std::vector<ArchiveEntry>& entries) { return build(entries, false); }

}  // namespace quillmere::testing
