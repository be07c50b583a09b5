#pragma once

#include <string>

namespace quillmere {

// How a failed system call reads to the user: the system's text and its number,
// "No such file or directory (os error 2)".
std::string os_error_text(int error);

}  // namespace quillmere
