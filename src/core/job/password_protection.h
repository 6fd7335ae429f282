#pragma once

#include <optional>
#include <string>

namespace reelkeep {

// The file holding the user's secret key for job file passwords:
// $XDG_CONFIG_HOME/reelkeep/secret.key, else ~/.config/reelkeep/secret.key.
std::string SecretKeyPath();

// The password sealed with the user's key (created on first use, mode 0600) as Base64 of
// nonce and ciphertext. An empty password stays empty. Throws RunError when the key cannot be
// created or read; the password is then not written at all.
std::string ProtectPassword(const std::string& password);

// The password in a protected value, or nothing when the value is not one this user sealed
// (an older job file's plain password, or another user's value).
std::optional<std::string> UnprotectPassword(const std::string& stored);

// A job file's "Password" value as read.
struct StoredPassword {
    std::string password; // the password; empty when `failure` is set
    std::string failure;  // why a sealed value cannot be opened; empty: `password` is usable
};

// The password a job file's "Password" value stands for: the unsealed password, or the value
// itself when it cannot be a sealed one (an older job file's plain password). A value shaped
// like a sealed one (Base64 of nonce, tag and at least one byte) that does not open is never
// taken as the password: `failure` then names the key file and why it fails.
StoredPassword ReadStoredPassword(const std::string& stored);

} // namespace reelkeep
