#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "domain/database/provider_records_fwd.h"
#include "providers/database/mysql/my_exchange_internal.h"

namespace quillmere {

class MyConnection;

// Runs a write that stores the ENUM error value (the empty string where the ENUM has no such
// member) into `enum_columns`, and answers its affected rows. Strict mode refuses that value as
// input, so the statement runs with the session's STRICT_* flags lifted, inside a transaction (a
// savepoint within the caller's own). Every warning it raises but the error value's own
// truncation is one strict mode would have made an error: the statement is then rolled back and
// fails with that warning's code and text, so every other value is still checked strictly. The
// session's own mode is put back on every path. Throws MyClientFailure.
std::uint64_t my_write_enum_error_value(MyConnection& conn, MyWaitBound bound, const std::string& sql,
                                        const ParamList& params, const ParamDescriptors& descriptors,
                                        const std::vector<std::string>& enum_columns,
                                        const std::function<void()>& kill);

}  // namespace quillmere
