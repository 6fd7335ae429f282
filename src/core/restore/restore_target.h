#pragma once

#include <optional>
#include <string>
#include <vector>

namespace reelkeep {

// Where a stored file goes: the restore directory followed by the stored path without its
// root ("/data/a.txt" under "/restore/" -> "/restore/data/a.txt"; "c:\data\a.txt" ->
// "/restore/c/data/a.txt"), or with no restore directory the stored path itself. A directory
// typed without its trailing "/" still names that directory.
struct RestoreTarget {
    std::string path;
    // The part of `path` the user chose; below it no directory may be a symbolic link when
    // a restore directory is set, so nothing from the tape leads elsewhere.
    std::string base;
    bool confined = false;
    // The stored name, when a component of it could not stand as it is and `path` holds a
    // name made for it (see PlaceOfStoredName); empty otherwise.
    std::string renamedFrom;
};

// Nothing for a stored name that names no path (see PlaceOfStoredName).
std::optional<RestoreTarget> TargetOf(const std::string& restoreDirectory,
                                      const std::string& storedPath);

// The directory part of a path, with its trailing "/".
std::string DirectoryOf(const std::string& path);

// An open directory that a target's file goes into.
class TargetDirectory {
  public:
    TargetDirectory() = default;
    ~TargetDirectory();
    TargetDirectory(TargetDirectory&& other) noexcept;
    TargetDirectory& operator=(TargetDirectory&& other) noexcept;
    TargetDirectory(const TargetDirectory&) = delete;
    TargetDirectory& operator=(const TargetDirectory&) = delete;

    int fd() const { return fd_; }
    explicit TargetDirectory(int fd) : fd_(fd) {}
    // A handle that another owner keeps open (and closes).
    static TargetDirectory Borrowed(int fd) {
        TargetDirectory directory(fd);
        directory.owned_ = false;
        return directory;
    }

  private:
    int fd_ = -1;
    bool owned_ = true;
};

// Why a target directory could not be opened.
enum class DirectoryFailure { None, CannotCreate, SymbolicLink };

// Opens the directory of `target`, creating it and its missing parents. When the target is
// confined, a symbolic link below its base is refused instead of followed.
TargetDirectory OpenTargetDirectory(const RestoreTarget& target, DirectoryFailure& failure);

// The directory a run last restored into and its parents up to the base, kept open: the next
// file for the same directory takes it as it is, one for a neighbouring directory opens (or
// makes) only the directories the two do not share.
class TargetDirectories {
  public:
    // Like OpenTargetDirectory; the handle given is borrowed from this keeper and serves
    // until the next Open. With `recheck`, a kept directory removed since the last Open is
    // made again; without, the kept ones serve as they are, for a caller that opens again with
    // `recheck` when a create in the handle finds its directory removed (ENOENT).
    TargetDirectory Open(const RestoreTarget& target, DirectoryFailure& failure,
                         bool recheck = true);

  private:
    std::string base_;
    bool confined_ = false;
    std::vector<TargetDirectory> chain_; // the base, then one handle per name in parts_
    std::vector<std::string> parts_;
};

// Opens an existing directory for a path the user typed (nothing is created).
TargetDirectory OpenExistingDirectory(const std::string& path);

// Moves a work copy into `directory` under `leaf`, keeping its times, also across file
// systems. Without `replace` an existing entry stays. Gives 0 or the errno value.
int MoveWorkCopy(const std::string& workCopy, const TargetDirectory& directory,
                 const std::string& leaf, bool replace);

// Creates `leaf` in `directory` for writing when no entry has that name yet; -1 with errno set
// otherwise (EEXIST when the name is taken, also by a dangling link).
int CreateIfFree(const TargetDirectory& directory, const std::string& leaf);

// Renames `from`, an entry of `directory`, to `leaf` in the same directory; without `replace`
// an existing entry stays. Gives 0 or the errno value.
int RenameWithin(const TargetDirectory& directory, const std::string& from, const std::string& leaf,
                 bool replace);

} // namespace reelkeep
