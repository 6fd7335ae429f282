#pragma once

#include "media_catalog/media_catalog.h"

#include <optional>
#include <string>
#include <vector>

namespace reelkeep {

// The run list: a small text file a backup stores as its last file before the catalog, so that
// a tape set alone tells which run wrote it, at which level, and the whole tree that run saw
// (the files it stored and those it kept from its base). A scan of the set rebuilds the media
// catalog's rows from it. To any reader it is an ordinary file.
//
//   reelkeep run list 1
//   job<TAB>JOB FILE
//   level<TAB>Full|Differential|Incremental
//   run date<TAB>DAYS            (the program's day value, %.17g)
//   base date<TAB>DAYS           (0: no base)
//   S<TAB>SIZE<TAB>MTIME<TAB>CTIME<TAB>SET<TAB>PATH   a file the run meant to store
//   K<TAB>SIZE<TAB>MTIME<TAB>CTIME<TAB>SET<TAB>PATH   a file unchanged since the base run
//
// SET is the date of the set holding the file's version in the base run's tree (0: none): the
// version a kept file keeps, and the one a file that could not be stored stays at.
//
// Paths are escaped: backslash, tab and line feed as \\, \t and \n.
struct RunList {
    std::string job;
    BackupLevel level = BackupLevel::Full;
    double runDate = 0;
    double baseDate = 0;
    struct File {
        bool stored = false;
        FileStamp stamp;
        std::string path;
        double setDate = 0; // the set holding its base version; 0: none
    };
    std::vector<File> files;
};

// The last component of a run list's name: "reelkeep run " plus the run's date.
std::string RunListLeaf(double runDate);
bool IsRunListName(const std::string& name);

// Writes `list` to `path`; false when it cannot be written.
bool WriteRunList(const std::string& path, const RunList& list);
// Reads a run list; nothing when the file is not one.
std::optional<RunList> ReadRunList(const std::string& path);

} // namespace reelkeep
