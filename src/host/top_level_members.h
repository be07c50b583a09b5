#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::host {

// The raw JSON text of the named members of a top-level object, read by a scanner that parses no
// other value: it only skips over them (strings with their escapes, nested arrays and objects by
// counting brackets, without recursion), so a line that no JSON reader takes (a number out of
// range, a fault deep inside one argument) still tells its id and command. A member given twice
// answers its last text. Stops at the first thing that is not an object's member, answering what
// it found so far; answers nothing when the text is not an object.
std::map<std::string, std::string_view> scan_top_level_members(std::string_view text,
                                                               const std::vector<std::string_view>& names);

}  // namespace quillmere::host
