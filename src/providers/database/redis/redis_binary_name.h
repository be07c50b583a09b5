#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// Key names, hash fields, set members and stream fields and values are any bytes, while the front
// end shows text. A name that is UTF-8 is shown as itself; one that is not, or that itself begins
// with "binary:" or "text:binary:", as "binary:" and the Base64 of its bytes, the form the console
// shows such bytes in. Every key command takes either form back, so any name shown can be opened,
// edited and deleted.
std::string redis_name_text(std::string_view bytes);

// The bytes a shown name stands for. A "binary:" form is decoded only when this process showed it
// (redis_name_text wrote it): a name typed as "binary:test" is that text, not the bytes its Base64
// would give. "text:" before a name that begins with "binary:" writes that name as it is, also
// where the process showed the same text for other bytes. Anything else is the text itself.
std::string redis_name_bytes(std::string_view text);

}  // namespace quillmere
