#pragma once

#include <vector>

#include "domain/database/typed_param.h"
#include "morvath/wire/value.h"

namespace quillmere {

// The values of one call, @P1, @P2 ... in order. Throws VALID_001 for a decimal text that is not
// one, RES_002 "MSSQL does not support param kind {Kind}" for Interval, Inet and Array.
std::vector<morvath::TdsValue> mssql_tds_params(const ParamList& params);

}  // namespace quillmere
