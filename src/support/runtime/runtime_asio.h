/*
 * Casts the pointer a Runtime hands out back to a Boost.Asio io_context reference.
 */
#pragma once

#include <boost/asio/io_context.hpp>

#include "support/runtime/runtime.h"

namespace quillmere {

inline boost::asio::io_context& runtime_io_context(Runtime& runtime) {
  return *static_cast<boost::asio::io_context*>(runtime.io_context_ptr());
}

}  // namespace quillmere
