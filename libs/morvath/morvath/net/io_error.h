#pragma once

#include <boost/system/error_code.hpp>

#include "morvath/wire/error.h"

namespace morvath {

// The I/O error of a failed socket operation, its kind read from the error code.
TdsClientError io_error_from(const boost::system::error_code& ec);

}  // namespace morvath
