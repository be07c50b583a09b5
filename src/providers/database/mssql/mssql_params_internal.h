#pragma once

#include <vector>

#include "domain/database/typed_param.h"
#include "morvath/wire/value.h"

namespace quillmere {

// The values of one call, @P1, @P2 ... in order. Throws RES_002 "MSSQL does not support param
// kind {Kind}" for a kind that has no TDS value yet.
std::vector<morvath::TdsValue> mssql_tds_params(const ParamList& params);

}  // namespace quillmere
