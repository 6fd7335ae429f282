#pragma once

#include "shell/host.h"

#include <optional>
#include <string>

namespace reelkeep {

// Extracts the one AES encrypted entry (AE-1 or AE-2, AES-256) of the zip at `zipPath` to
// `target`, through a temporary file in `workDir`, with the entry's permission bits and date.
// Nothing when the zip's entry is not encrypted (or the zip cannot be read as one: the zip
// library's extraction then takes it); otherwise the problem, empty on success. A wrong
// passphrase, none, or an authentication code that does not match leave nothing behind.
std::optional<std::string> ExtractEncryptedZipFile(Host& host, const std::string& zipPath,
                                                   const std::string& passphrase,
                                                   const std::string& workDir,
                                                   const std::string& target);

} // namespace reelkeep
