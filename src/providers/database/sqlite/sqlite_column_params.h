#pragma once

#include <vector>

#include "domain/database/column_descriptor.h"
#include "domain/database/column_info.h"
#include "domain/database/provider_records_fwd.h"
#include "domain/database/typed_param.h"

namespace quillmere::sqlite {

// The parameters as the columns they feed take them back from the grid: a text for a column of
// BLOB affinity is the Base64 a blob cell shows and binds as that blob (VALID_001 for other
// text), and the texts "Infinity" and "-Infinity" for a column of REAL affinity bind as those
// numbers. Parameters without a descriptor, and every other value, are left as they are.
ParamList params_for_columns(ParamList params, const ParamDescriptors& descriptors);

// One descriptor per table column, carrying its declared type and the value kind of its
// affinity; only the editability is taken over into results.
std::vector<ColumnDescriptor> column_descriptors(const std::vector<ColumnInfo>& columns);

}  // namespace quillmere::sqlite
