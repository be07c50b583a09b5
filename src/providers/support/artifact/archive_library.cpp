// libarchive, loaded on the first archive a run reads or writes.

#include "providers/support/artifact/archive_library.h"

#include "support/runtime/deferred_library.h"

// Every function of libarchive.so.13 the program calls.
#define QM_LIBARCHIVE_FUNCTIONS(X)    \
  X(archive_entry_copy_hardlink)      \
  X(archive_entry_copy_pathname)      \
  X(archive_entry_filetype)           \
  X(archive_entry_free)               \
  X(archive_entry_hardlink)           \
  X(archive_entry_new)                \
  X(archive_entry_pathname)           \
  X(archive_entry_set_filetype)       \
  X(archive_entry_set_pathname)       \
  X(archive_entry_set_perm)           \
  X(archive_entry_set_size)           \
  X(archive_entry_size)               \
  X(archive_entry_size_is_set)        \
  X(archive_error_string)             \
  X(archive_read_data_block)          \
  X(archive_read_free)                \
  X(archive_read_new)                 \
  X(archive_read_next_header)         \
  X(archive_read_open_filename)       \
  X(archive_read_support_filter_gzip) \
  X(archive_read_support_format_tar)  \
  X(archive_read_support_format_zip)  \
  X(archive_write_close)              \
  X(archive_write_data)               \
  X(archive_write_data_block)         \
  X(archive_write_disk_new)           \
  X(archive_write_disk_set_options)   \
  X(archive_write_finish_entry)       \
  X(archive_write_free)               \
  X(archive_write_header)             \
  X(archive_write_new)                \
  X(archive_write_open_filename)      \
  X(archive_write_set_format_zip)     \
  X(archive_write_zip_set_compression_deflate)

namespace quillmere {

// Generates the loader from the list above, which applies X to each function name, and defines
// load_libarchive. Callers run that before their first libarchive call, as extract does ahead of
// archive_read_new. A libarchive function newly used anywhere in the program, even one called only
// from a deleter, needs its own entry in the list. The soname stands for one ABI, so it has to
// change together with the headers the program is built against; the package name is what the
// SYS_010 error tells the user to install.
QM_DEFERRED_LIBRARY("libarchive.so.13", "libarchive13", QM_LIBARCHIVE_FUNCTIONS, nullptr, load_libarchive)

}  // namespace quillmere
