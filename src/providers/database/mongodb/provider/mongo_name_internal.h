#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// A database or collection name the driver takes as a C string, which would end at a NUL and name
// another object: the name itself, or VALID_001 naming `what` when it holds a NUL.
const std::string& checked_mongo_name(const std::string& name, std::string_view what);

}  // namespace quillmere
