#pragma once

#include <filesystem>
#include <optional>

#include "support/crypto/bytes.h"

namespace quillmere {

// The 32 random bytes of "credential.key" in the application data directory, loaded, or created
// when missing. The directory loses group and other write permission. A new key is written to a
// temporary file, flushed to the device and then linked into place, so no reader ever sees a
// partial key and a lost race between processes reads the winner's key; an existing key file is
// never replaced. Temporary key files left by a start that was killed are removed first. The key is
// cached per directory for the life of the process.
// Throws AppError ENC_003.
Key32 load_or_create_master_key(const std::filesystem::path& app_data_dir);

// The key in `key_file`, or nothing when no such file exists. A symbolic link, a file that is not
// regular or one of another length than 32 bytes is refused; looser permissions are tightened to
// 0600. Throws AppError ENC_003.
std::optional<Key32> load_master_key(const std::filesystem::path& key_file);

// Argon2id (19456 KiB, 2 passes, 1 lane) of the master key with the fixed salt. Throws AppError
// ENC_004.
Key32 derive_credential_key(const Key32& master_key);

}  // namespace quillmere
