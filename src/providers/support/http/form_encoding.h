#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// `text` in the application/x-www-form-urlencoded form of a query value: letters, digits and
// "*-._" stay, a space becomes "+", every other byte "%XX" (upper-case hexadecimal).
std::string form_encode(std::string_view text);

}  // namespace quillmere
