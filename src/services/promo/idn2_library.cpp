// libidn2, loaded on the first international host name of an offer link a run maps.

#include "services/promo/idn2_library.h"

#include "support/runtime/deferred_library.h"

// Every function of libidn2 the program calls.
#define QM_LIBIDN2_FUNCTIONS(X) \
  X(idn2_free)                  \
  X(idn2_to_ascii_8z)

namespace quillmere {

QM_DEFERRED_LIBRARY("libidn2.so.0", "libidn2-0", QM_LIBIDN2_FUNCTIONS, nullptr, load_libidn2)

}  // namespace quillmere
