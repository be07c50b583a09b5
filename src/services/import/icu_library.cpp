// ICU's converters, loaded on the first import of a run that reads another encoding than UTF-8.

#include "services/import/icu_library.h"

#include <unicode/ucnv.h>

#include "support/runtime/deferred_library.h"

// Every function of ICU's common library the program calls.
#define QM_ICU_FUNCTIONS(X) \
  X(ucnv_cbToUWriteUChars)  \
  X(ucnv_close)             \
  X(ucnv_convertEx)         \
  X(ucnv_open)              \
  X(ucnv_setToUCallBack)

namespace quillmere {

QM_DEFERRED_LIBRARY("libicuuc.so." U_ICU_VERSION_SHORT, "libicu" U_ICU_VERSION_SHORT, QM_ICU_FUNCTIONS,
                    nullptr, load_icu_converters)

}  // namespace quillmere
