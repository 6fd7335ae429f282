#include "disk/disk_devices.h"

#include "common/text_file.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace reelkeep {
namespace {

std::string FirstLine(const std::string& path) {
    if (!FileExists(path)) return {};
    try {
        const auto lines = ReadTextLines(path);
        return lines.empty() ? std::string() : lines.front();
    } catch (const std::exception&) {
        return {};
    }
}

// "8:1" as a device number.
bool ParseDevice(const std::string& text, dev_t& device) {
    unsigned major = 0;
    unsigned minor = 0;
    char colon = 0;
    std::istringstream in(text);
    if (!(in >> major >> colon >> minor) || colon != ':') return false;
    device = makedev(major, minor);
    return true;
}

// Mount points escape blanks and a few other bytes as three octal digits.
std::string Unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<std::string> Children(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string SysfsDirOf(dev_t device) {
    const std::string link =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    char resolved[PATH_MAX];
    if (::realpath(link.c_str(), resolved) == nullptr) return {};
    return resolved;
}

// The block devices that carry the disk's data: the device itself, or the loop devices over
// an image file.
std::vector<dev_t> WholeDevicesOf(const std::string& diskPath) {
    struct stat st {};
    if (::stat(diskPath.c_str(), &st) != 0) return {};
    if (S_ISBLK(st.st_mode)) return {st.st_rdev};
    std::vector<dev_t> devices;
    if (!S_ISREG(st.st_mode)) return devices;
    char resolved[PATH_MAX];
    if (::realpath(diskPath.c_str(), resolved) == nullptr) return devices;
    for (const auto& name : Children("/sys/block")) {
        if (!name.starts_with("loop")) continue;
        if (FirstLine("/sys/block/" + name + "/loop/backing_file") != resolved) continue;
        dev_t device = 0;
        if (ParseDevice(FirstLine("/sys/block/" + name + "/dev"), device))
            devices.push_back(device);
    }
    return devices;
}

void AddWithHolders(const std::string& sysfsDir, std::vector<dev_t>& devices, int depth) {
    dev_t device = 0;
    if (depth > 8 || !ParseDevice(FirstLine(sysfsDir + "/dev"), device)) return;
    if (std::find(devices.begin(), devices.end(), device) != devices.end()) return;
    devices.push_back(device);
    for (const auto& holder : Children(sysfsDir + "/holders"))
        AddWithHolders("/sys/class/block/" + holder, devices, depth + 1);
}

} // namespace

std::vector<MountedFileSystem> ReadMounts(const std::string& mountinfo) {
    std::vector<MountedFileSystem> mounts;
    std::vector<std::string> lines;
    try {
        lines = ReadTextLines(mountinfo);
    } catch (const std::exception&) {
        return mounts;
    }
    for (const auto& line : lines) {
        std::istringstream in(line);
        std::string id, parent, device, root, point;
        if (!(in >> id >> parent >> device >> root >> point)) continue;
        MountedFileSystem mount;
        if (!ParseDevice(device, mount.Device)) continue;
        mount.MountPoint = Unescape(point);
        mounts.push_back(mount);
    }
    return mounts;
}

std::string MountPointOf(const std::vector<MountedFileSystem>& mounts, dev_t device) {
    for (const auto& mount : mounts)
        if (mount.Device == device) return mount.MountPoint;
    return {};
}

std::vector<DiskPartitionNode> PartitionNodesOf(const std::string& diskPath) {
    std::vector<DiskPartitionNode> nodes;
    for (const dev_t whole : WholeDevicesOf(diskPath)) {
        const std::string dir = SysfsDirOf(whole);
        if (dir.empty()) continue;
        for (const auto& child : Children(dir)) {
            const std::string sub = dir + "/" + child;
            if (!FileExists(sub + "/partition")) continue;
            DiskPartitionNode node;
            const std::string start = FirstLine(sub + "/start");
            if (start.empty() || !ParseDevice(FirstLine(sub + "/dev"), node.Device)) continue;
            // The kernel counts partition starts in 512-byte units whatever the sector size.
            node.StartBytes = std::strtoull(start.c_str(), nullptr, 10) * 512;
            nodes.push_back(node);
        }
    }
    return nodes;
}

std::vector<dev_t> DevicesOnDisk(const std::string& diskPath) {
    std::vector<dev_t> devices;
    for (const dev_t whole : WholeDevicesOf(diskPath)) {
        const std::string dir = SysfsDirOf(whole);
        if (dir.empty()) {
            devices.push_back(whole);
            continue;
        }
        AddWithHolders(dir, devices, 0);
        for (const auto& child : Children(dir))
            if (FileExists(dir + "/" + child + "/partition"))
                AddWithHolders(dir + "/" + child, devices, 0);
    }
    return devices;
}

bool DiskHoldsPath(const std::string& diskPath, const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    const auto devices = DevicesOnDisk(diskPath);
    return std::find(devices.begin(), devices.end(), st.st_dev) != devices.end();
}

std::vector<std::string> MountsOnDisk(const std::string& diskPath) {
    const auto devices = DevicesOnDisk(diskPath);
    std::vector<std::string> points;
    for (const auto& mount : ReadMounts())
        if (std::find(devices.begin(), devices.end(), mount.Device) != devices.end() &&
            std::find(points.begin(), points.end(), mount.MountPoint) == points.end())
            points.push_back(mount.MountPoint);
    return points;
}

} // namespace reelkeep
