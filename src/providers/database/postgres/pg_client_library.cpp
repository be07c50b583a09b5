// libpq, loaded on the first PostgreSQL (or CockroachDB, Redshift) call of a run.

#include "providers/database/postgres/pg_client_library.h"

#include "support/runtime/deferred_library.h"

// Every function of libpq.so.5 the program calls.
#define QM_LIBPQ_FUNCTIONS(X)    \
  X(PQcancel)                    \
  X(PQclear)                     \
  X(PQcmdStatus)                 \
  X(PQcmdTuples)                 \
  X(PQconnectPoll)               \
  X(PQconnectStartParams)        \
  X(PQconnectdbParams)           \
  X(PQconninfo)                  \
  X(PQconninfoFree)              \
  X(PQconninfoParse)             \
  X(PQconsumeInput)              \
  X(PQcopyResult)                \
  X(PQenterPipelineMode)         \
  X(PQerrorMessage)              \
  X(PQfinish)                    \
  X(PQfname)                     \
  X(PQfnumber)                   \
  X(PQfreeCancel)                \
  X(PQexitPipelineMode)          \
  X(PQfreemem)                   \
  X(PQftable)                    \
  X(PQftablecol)                 \
  X(PQftype)                     \
  X(PQgetCancel)                 \
  X(PQgetResult)                 \
  X(PQgetisnull)                 \
  X(PQgetlength)                 \
  X(PQgetvalue)                  \
  X(PQisBusy)                    \
  X(PQnfields)                   \
  X(PQntuples)                   \
  X(PQparameterStatus)           \
  X(PQpipelineSync)              \
  X(PQputCopyData)               \
  X(PQputCopyEnd)                \
  X(PQresultErrorField)          \
  X(PQresultErrorMessage)        \
  X(PQresultStatus)              \
  X(PQsendDescribePrepared)      \
  X(PQsendPrepare)               \
  X(PQsendQuery)                 \
  X(PQsendQueryParams)           \
  X(PQsendQueryPrepared)         \
  X(PQserverVersion)             \
  X(PQsetErrorVerbosity)         \
  X(PQsetNoticeProcessor)        \
  X(PQsetSSLKeyPassHook_OpenSSL) \
  X(PQsetSingleRowMode)          \
  X(PQsetvalue)                  \
  X(PQsocket)                    \
  X(PQstatus)                    \
  X(PQtransactionStatus)

namespace quillmere {

// Binds the program's libpq calls to a shared library opened by its soname at run time, from one
// list of function names. The list is passed by its macro name, not expanded here, so
// QM_DEFERRED_LIBRARY can apply a macro of its own to each entry, and a name is written once
// however often the list is expanded. A libpq function newly called elsewhere needs an entry in
// the list. The soname stays the same across many libpq releases, so it does not tell by itself
// whether newer entries such as PQenterPipelineMode and PQpipelineSync exist in the library found.
QM_DEFERRED_LIBRARY("libpq.so.5", "libpq5", QM_LIBPQ_FUNCTIONS, nullptr, load_libpq)

}  // namespace quillmere
