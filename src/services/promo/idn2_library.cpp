// libidn2, loaded on the first international host name of an offer link a run maps.

#include "support/runtime/deferred_library.h"

// Every function of libidn2 the program calls.
#define QM_LIBIDN2_FUNCTIONS(X) \
  X(idn2_free)                  \
  X(idn2_to_ascii_8z)

QM_DEFERRED_LIBRARY("libidn2.so.0", QM_LIBIDN2_FUNCTIONS, nullptr)
