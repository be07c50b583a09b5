// The MongoDB driver, loaded on the first MongoDB call of a run.

#include "providers/database/mongodb/provider/mongoc_library.h"

#include "providers/database/mongodb/provider/mongo_driver_counters.h"
#include "support/runtime/deferred_library.h"

// Every function of libmongoc-1.0.so.0 the program calls.
#define QM_LIBMONGOC_FUNCTIONS(X)                   \
  X(mongoc_client_command_simple)                   \
  X(mongoc_client_command_with_opts)                \
  X(mongoc_client_default_stream_initiator)         \
  X(mongoc_client_get_collection)                   \
  X(mongoc_client_get_database)                     \
  X(mongoc_client_get_database_names_with_opts)     \
  X(mongoc_client_get_uri)                          \
  X(mongoc_client_pool_destroy)                     \
  X(mongoc_client_pool_new_with_error)              \
  X(mongoc_client_pool_pop)                         \
  X(mongoc_client_pool_push)                        \
  X(mongoc_client_pool_set_error_api)               \
  X(mongoc_client_select_server)                    \
  X(mongoc_client_session_abort_transaction)        \
  X(mongoc_client_session_append)                   \
  X(mongoc_client_session_commit_transaction)       \
  X(mongoc_client_session_destroy)                  \
  X(mongoc_client_session_start_transaction)        \
  X(mongoc_client_set_stream_initiator)             \
  X(mongoc_client_start_session)                    \
  X(mongoc_collection_aggregate)                    \
  X(mongoc_collection_destroy)                      \
  X(mongoc_collection_estimated_document_count)     \
  X(mongoc_collection_find_indexes_with_opts)       \
  X(mongoc_collection_find_with_opts)               \
  X(mongoc_cursor_destroy)                          \
  X(mongoc_cursor_error)                            \
  X(mongoc_cursor_next)                             \
  X(mongoc_database_create_collection)              \
  X(mongoc_database_destroy)                        \
  X(mongoc_database_drop_with_opts)                 \
  X(mongoc_database_get_collection_names_with_opts) \
  X(mongoc_init)                                    \
  X(mongoc_log_set_handler)                         \
  X(mongoc_server_description_destroy)              \
  X(mongoc_server_description_id)                   \
  X(mongoc_stream_check_closed)                     \
  X(mongoc_stream_close)                            \
  X(mongoc_stream_destroy)                          \
  X(mongoc_stream_failed)                           \
  X(mongoc_stream_flush)                            \
  X(mongoc_stream_get_base_stream)                  \
  X(mongoc_stream_poll)                             \
  X(mongoc_stream_read)                             \
  X(mongoc_stream_setsockopt)                       \
  X(mongoc_stream_should_retry)                     \
  X(mongoc_stream_timed_out)                        \
  X(mongoc_stream_writev)                           \
  X(mongoc_uri_destroy)                             \
  X(mongoc_uri_get_database)                        \
  X(mongoc_uri_get_option_as_bool)                  \
  X(mongoc_uri_has_option)                          \
  X(mongoc_uri_new_with_error)                      \
  X(mongoc_uri_set_compressors)                     \
  X(mongoc_uri_set_option_as_bool)                  \
  X(mongoc_uri_set_option_as_int32)                 \
  X(mongoc_uri_set_option_as_utf8)                  \
  X(mongoc_uri_set_password)

namespace quillmere {

// The function list is handed over as a macro, so one list serves whatever is generated per
// function. A libmongoc function the program starts to call needs its own X(...) entry, spelled
// exactly like the library's symbol. The list names only mongoc_ functions: the
// bson_mem_set_vtable call that init_driver_once makes ahead of mongoc_init is not covered by it,
// which makes mongoc_init the first listed function called there. That order matters, because the
// wiping allocator has to be in place before the driver allocates anything.
QM_DEFERRED_LIBRARY("libmongoc-1.0.so.0", "libmongoc-1.0-0", QM_LIBMONGOC_FUNCTIONS,
                    drop_driver_counters_name, load_libmongoc)

}  // namespace quillmere
