#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// A random version-4 UUID (RFC 4122) from the system random source, as 36 lower-case characters
// grouped 8-4-4-4-12 with hyphens. Throws std::runtime_error when the source fails. The source is
// drawn for several ids at once, per thread: a process forked from this one must not make ids
// before it runs another program.
std::string random_uuid_v4();

// The 16 bytes of a UUID in its hyphenated 8-4-4-4-12 form, lower-case.
std::string uuid_text(const std::array<std::uint8_t, 16>& bytes);

// The 16 bytes of a UUID written in one of its standard text forms: 32 hexadecimal digits, the
// hyphenated 8-4-4-4-12 form, that form in braces, or it after "urn:uuid:". Digits in either
// letter case; nothing for any other text.
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text);

}  // namespace quillmere
