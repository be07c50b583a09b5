// libbson, loaded on the first BSON document of a run (a MongoDB command or result).

#include "providers/database/mongodb/provider/bson_library.h"

#include "support/runtime/deferred_library.h"

// Every function of libbson-1.0.so.0 the program calls.
#define QM_LIBBSON_FUNCTIONS(X)        \
  X(bson_append_array_begin)           \
  X(bson_append_array_end)             \
  X(bson_append_bool)                  \
  X(bson_append_document)              \
  X(bson_append_document_begin)        \
  X(bson_append_document_end)          \
  X(bson_append_int32)                 \
  X(bson_append_int64)                 \
  X(bson_append_iter)                  \
  X(bson_append_utf8)                  \
  X(bson_as_canonical_extended_json)   \
  X(bson_as_relaxed_extended_json)     \
  X(bson_concat)                       \
  X(bson_copy)                         \
  X(bson_decimal128_from_string_w_len) \
  X(bson_destroy)                      \
  X(bson_free)                         \
  X(bson_get_data)                     \
  X(bson_has_field)                    \
  X(bson_init)                         \
  X(bson_init_static)                  \
  X(bson_iter_as_double)               \
  X(bson_iter_as_int64)                \
  X(bson_iter_bool)                    \
  X(bson_iter_document)                \
  X(bson_iter_double)                  \
  X(bson_iter_find)                    \
  X(bson_iter_init)                    \
  X(bson_iter_init_find)               \
  X(bson_iter_int32)                   \
  X(bson_iter_int64)                   \
  X(bson_iter_key)                     \
  X(bson_iter_key_len)                 \
  X(bson_iter_next)                    \
  X(bson_iter_recurse)                 \
  X(bson_iter_type)                    \
  X(bson_iter_utf8)                    \
  X(bson_mem_set_vtable)               \
  X(bson_new)                          \
  X(bson_new_from_data)                \
  X(bson_new_from_json)                \
  X(bson_strfreev)

namespace quillmere {

// Defines load_libbson() from the library's file name, the package to install and the function
// list above. The list is handed over by name and applies X to one function per entry, so a
// libbson function that the program starts to call needs its own entry there. That includes
// functions reached only through libbson's macros: BSON_ITER_HOLDS_DOCUMENT in mongo_bson.cpp, for
// one, expands to a call of bson_iter_type. Each entry except the last ends in a backslash;
// without it the macro would stop early and the remaining entries would fall outside the list.
QM_DEFERRED_LIBRARY("libbson-1.0.so.0", "libbson-1.0-0", QM_LIBBSON_FUNCTIONS, nullptr, load_libbson)

}  // namespace quillmere
