#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reelkeep {

// Names on tapes written on Windows stand in the system's code page, not in UTF-8; the
// Western European one is by far the most common.
inline constexpr const char* kDefaultNameCodePage = "cp1252";

// The code pages offered for choice; any other that iconv knows is taken too.
inline constexpr const char* kOfferedNameCodePages[] = {"cp1252", "cp1250", "cp850", "cp437",
                                                        "latin-1"};

// The character set iconv knows a code page by ("cp1252" -> "CP1252", "latin-1" ->
// "ISO-8859-1", "437" -> "CP437"); nothing for a name iconv does not know.
std::optional<std::string> NameCodePageCharset(std::string_view codePage);

bool IsUtf8(std::string_view text);

// Whether NameFromTape changes `raw`: neither UTF-8 nor a name from the root.
bool NameNeedsDecoding(std::string_view raw);

// A stored name in UTF-8. A name that is UTF-8 already (this program's tapes) stays as it is,
// and so does a name from the root ("/..."): it came from a Linux file system, which may hold
// any bytes, and comes back byte for byte. Any other name was written on Windows and is
// decoded from `codePage` (the default one when iconv does not know it); a byte the code page
// leaves undefined stands for the character of the same number, as Windows reads it.
std::string NameFromTape(std::string_view raw, std::string_view codePage);

} // namespace reelkeep
