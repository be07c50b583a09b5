#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// Key names, hash fields and set members are any bytes, while the front end shows text. A name
// that is UTF-8 is shown as itself; one that is not, or that itself begins with "binary:", as
// "binary:" and the Base64 of its bytes, the form the console shows such bytes in. Every key
// command takes either form back, so any name shown can be opened, edited and deleted.
std::string redis_name_text(std::string_view bytes);

// The bytes a shown name stands for: the Base64 after "binary:" decoded, when it decodes; else the
// text itself.
std::string redis_name_bytes(std::string_view text);

}  // namespace quillmere
