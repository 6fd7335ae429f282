/*
 * Builds the ordered list of disks and translates between list positions, device paths and job
 * lines. A disk number is only a position in the list that FindDisks makes afresh on each call, so
 * the same number can mean another disk after a device comes or goes. DiskPath and FindDiskByPath
 * both go through that list, while DiskLine and DiskNumberOfLine write and read the text form of a
 * number.
 */
#include "disk/disk_list.h"

#include "common/path_leaf.h"
#include "common/text_file.h"
#include "disk/disk_usage.h"
#include "disk/sysfs_files.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

namespace reelkeep {
namespace {

const std::string kSysBlock = "/sys/block/";

// A loop device counts only while its backing_file gives text, which means that something is
// attached to it.
bool IsListedBlockDevice(const std::string& name) {
    if (name.starts_with("ram") || name.starts_with("zram")) return false;
    if (name.starts_with("loop"))
        return !FirstLineOf(kSysBlock + name + "/loop/backing_file").empty();
    return true;
}

// Empty pieces are skipped, so "a::b:" gives a and b. When no colon is left, find gives npos,
// which min cuts to the length; start then passes the end and stops the loop.
std::vector<std::string> SplitPaths(const std::string& list) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end > start) paths.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

} // namespace

std::vector<std::string> FindDisks() {
    // A variable that is set decides alone, even when it holds no path: /sys/block is then not
    // read and the list is empty.
    if (const char* listed = std::getenv("REELKEEP_DISKS")) return SplitPaths(listed);
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(kSysBlock.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.front() != '.' && IsListedBlockDevice(name)) names.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir promises no order, and the numbers depend on one. The sort compares text, so sdaa
    // comes before sdb.
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    for (const auto& name : names)
        paths.push_back("/dev/" + name);
    return paths;
}

std::optional<std::string> DiskPath(int number) {
    const auto disks = FindDisks();
    if (number < 0 || static_cast<std::size_t>(number) >= disks.size()) return std::nullopt;
    return disks[static_cast<std::size_t>(number)];
}

std::optional<int> DiskNumberOfLine(const std::string& line) {
    const std::string prefix = "harddisk ";
    if (!line.starts_with(prefix)) return std::nullopt;
    const std::string digits = line.substr(prefix.size());
    // At most two digits keep the number within kMaxDiskNumber and stoi within its range;
    // "harddisk 07" gives 7.
    if (digits.empty() || digits.size() > 2 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(digits);
}

std::string DiskLine(int number) {
    return "harddisk " + std::to_string(number);
}

std::string DiskModel(const std::string& path) {
    const std::string name = PathLeaf(path);
    if (!path.starts_with("/dev/")) return {};
    const std::string backing = FirstLineOf(kSysBlock + name + "/loop/backing_file");
    if (!backing.empty()) return "loop device over " + backing;
    const std::string model = FirstLineOf(kSysBlock + name + "/device/model");
    const std::string vendor = FirstLineOf(kSysBlock + name + "/device/vendor");
    // Disks behind an ATA bridge all name the bridge as their vendor.
    if (vendor.empty() || vendor == "ATA" || model.starts_with(vendor)) return model;
    return model.empty() ? vendor : vendor + " " + model;
}

DiskLookup FindDiskByPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return {std::nullopt, path + " does not exist."};
    const auto disks = FindDisks();
    // Both sides are resolved before they are compared, so a link matches whichever name the list
    // uses. The search stops after number 99, the last one a disk line can carry.
    for (std::size_t n = 0; n < disks.size() && n <= kMaxDiskNumber; ++n) {
        char listed[PATH_MAX];
        if (::realpath(disks[n].c_str(), listed) != nullptr && std::string(listed) == resolved)
            return {static_cast<int>(n), {}};
    }
    const std::string shown = path == resolved ? path : path + " (" + std::string(resolved) + ")";
    struct stat st {};
    ::stat(resolved, &st);
    // From here on the path is known to be no listed disk, and only the reason is chosen. The
    // partition test comes before the plain block device test, which would also match a partition.
    if (S_ISBLK(st.st_mode) && IsPartitionName(BlockNameOfPath(resolved)))
        return {std::nullopt, shown + " is a partition, not a whole disk."};
    if (S_ISBLK(st.st_mode)) return {std::nullopt, shown + " is not a disk of the disk list."};
    if (S_ISREG(st.st_mode))
        return {std::nullopt, shown + " is a file, not a disk of the disk list."};
    return {std::nullopt, shown + " is not a disk."};
}

} // namespace reelkeep
