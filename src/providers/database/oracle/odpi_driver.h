#pragma once

// The ODPI-C adapter's own pieces, for its tests. Only builds with ODPI-C's headers (QM_ODPI_DIR).
#include <dpi.h>

#include <cstdint>
#include <string>

#include "providers/database/oracle/driver.h"

namespace quillmere {

// "OCI Error: {}" around the client's message, "DPI Error: {}" when the message is ODPI-C's own.
std::string odpi_display_text(const dpiErrorInfo& info);

// The client type of a reported column: FLOAT is a NUMBER of scale -127 with a precision.
OracleColumnType odpi_column_type(const dpiDataTypeInfo& info);

// One fetched value, read from its dpiData in the native form the column was defined with.
// LOB and BFILE values are read whole, ROWIDs as their text; a read that fails gives an
// unreadable value with the client's text (read through `context`, which may be null in tests
// that build plain values). Values of object and unlisted types are never read. Throws
// OracleValueCapError for a LOB larger than `value_cap`, before any of it is read.
OracleValue odpi_value(const OracleColumnType& type, dpiNativeTypeNum native, dpiData& data,
                       const dpiContext* context, std::uint64_t value_cap = UINT64_MAX);

}  // namespace quillmere
