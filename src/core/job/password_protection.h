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

// The password a job file's "Password" value stands for: the unsealed password, else the
// value itself as a plain password.
std::string ReadStoredPassword(const std::string& stored);

} // namespace reelkeep
