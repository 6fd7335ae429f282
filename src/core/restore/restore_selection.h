#pragma once

#include <string>
#include <vector>

namespace reelkeep {

// What a user types to select stored files, turned into entries of the restore list before a
// run: an absolute or relative path (relative to `currentDirectory`), a directory with or
// without its trailing slash, or a shell pattern (*, ?, [...]).
//
// A path names the stored file of that name, or the stored directory and everything below
// it. A pattern that begins with / is matched against whole stored paths; any other pattern
// against their last parts, so "*.txt" selects every stored .txt file and "dir05/*" everything
// in every directory dir05. * also matches a /.

// True when `typed` holds a pattern character.
bool IsRestorePattern(const std::string& typed);

// True when `typed` must be compared with the stored names to become a restore list entry
// (a relative path, a directory without its slash, a pattern).
bool NeedsStoredNames(const std::string& typed);

// True when the stored path `stored` matches the pattern `pattern` as described above.
bool MatchesRestorePattern(const std::string& pattern, const std::string& stored);

// The restore list entries for what was typed: a pattern gives each matching stored path (in
// the order of `stored`), a directory its entry ending in /, a file its path. `unmatched`
// receives each typed text that selects no stored path; its entry is kept as it was made, so
// the run counts it as not found.
std::vector<std::string> ExpandRestoreEntries(const std::vector<std::string>& typed,
                                              const std::vector<std::string>& stored,
                                              const std::string& currentDirectory,
                                              std::vector<std::string>* unmatched = nullptr);

} // namespace reelkeep
