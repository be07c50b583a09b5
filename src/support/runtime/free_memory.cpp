#include "support/runtime/free_memory.h"

#include <malloc.h>

namespace quillmere {

void give_back_free_memory() { malloc_trim(0); }

}  // namespace quillmere
