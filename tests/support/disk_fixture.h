#pragma once

#include "scoped_env.h"
#include "shell_command.h"
#include "temp_dir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace reelkeep::test {

// A sparse image file of `sectors` 512-byte sectors.
inline void MakeImage(const std::string& path, std::uint64_t sectors) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(sectors * 512)) != 0) std::abort();
    ::close(fd);
}

// Writes bytes into a file at a byte offset, keeping the rest.
inline void Poke(const std::string& path, std::uint64_t offset, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0 || ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
                      static_cast<ssize_t>(bytes.size()))
        std::abort();
    ::close(fd);
}

inline std::string Peek(const std::string& path, std::uint64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY);
    const ssize_t n = fd < 0 ? -1 : ::pread(fd, bytes.data(), size, static_cast<off_t>(offset));
    if (fd >= 0) ::close(fd);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
}

// True when the two files (or devices) hold the same bytes over `bytes` from the start.
inline bool SameBytes(const std::string& a, const std::string& b, std::uint64_t bytes) {
    return Shell("cmp -n " + std::to_string(bytes) + " '" + a + "' '" + b + "'");
}

// A loop device over an image file (or another device, with `options` such as "-o 1048576"),
// detached when it goes; empty when the machine gives none.
class LoopDevice {
  public:
    explicit LoopDevice(const std::string& image, const std::string& options = "") {
        std::string out;
        if (Shell("losetup -f --show " + options + " '" + image + "'", &out) &&
            out.starts_with("/dev/loop"))
            path_ = out.substr(0, out.find('\n'));
        else
            failure_ = out;
    }
    ~LoopDevice() {
        if (!path_.empty()) Shell("losetup -d " + path_);
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& path() const { return path_; }
    const std::string& failure() const { return failure_; }

  private:
    std::string path_;
    std::string failure_;
};

// A file system mounted for the life of the object.
class Mount {
  public:
    Mount(const std::string& device, const std::string& point) : point_(point) {
        mounted_ = Shell("mount '" + device + "' '" + point + "'", &failure_);
    }
    ~Mount() {
        if (mounted_) Shell("umount '" + point_ + "'");
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& failure() const { return failure_; }

  private:
    std::string point_;
    bool mounted_ = false;
    std::string failure_;
};

// Sets REELKEEP_DISKS for the life of the object.
class DiskList {
  public:
    explicit DiskList(const std::vector<std::string>& disks)
        : variable_("REELKEEP_DISKS", Joined(disks)) {}

  private:
    static std::string Joined(const std::vector<std::string>& disks) {
        std::string list;
        for (const auto& d : disks)
            list += (list.empty() ? "" : ":") + d;
        return list;
    }
    ScopedEnv variable_;
};

// The partitioned disk of the disk tests, 1,000,000 sectors: entry 1 FAT32 (volume id
// 1234ABCD), entry 2 empty, entry 3 FAT16 (volume id 0BADCAFE), entry 4 NTFS (serial
// 12345678), a pattern in the sectors behind the last whole cylinder (62 x 16065 sectors).
struct PartitionedDisk {
    static constexpr std::uint64_t kSectors = 1'000'000;
    static constexpr std::uint64_t kFat32Start = 2048, kFat32Sectors = 204800;
    static constexpr std::uint64_t kFat16Start = 206848, kFat16Sectors = 65536;
    static constexpr std::uint64_t kNtfsStart = 272384, kNtfsSectors = 131072;
    static constexpr std::uint64_t kLastCylinderEnd = 62ull * 16065;

    // Builds the image; gives the failing step's output, empty when it worked.
    static std::string Build(const TempDir& dir, const std::string& image) {
        MakeImage(image, kSectors);
        std::string out;
        // Partitions named by number, so entry 2 stays empty between used ones.
        const std::string name = image.substr(image.rfind('/') + 1);
        const auto entry = [&](int k, std::uint64_t start, std::uint64_t size, const char* type) {
            return name + std::to_string(k) + " : start=" + std::to_string(start) +
                   ", size=" + std::to_string(size) + ", type=" + type + "\n";
        };
        const std::string table = "label: dos\n" + entry(1, kFat32Start, kFat32Sectors, "c") +
                                  entry(3, kFat16Start, kFat16Sectors, "6") +
                                  entry(4, kNtfsStart, kNtfsSectors, "7");
        const std::string script = dir / "table.sfdisk";
        WriteFile(script, table);
        if (!Shell("sfdisk -q --no-reread --no-tell-kernel '" + image + "' < '" + script + "'",
                   &out))
            return "sfdisk: " + out;
        const std::string part = dir / "part.img";
        struct Step {
            std::string command;
            std::uint64_t start;
            std::uint64_t sectors;
        };
        const Step steps[] = {
            {"mkfs.vfat -F 32 -i 1234ABCD", kFat32Start, kFat32Sectors},
            {"mkfs.vfat -F 16 -i 0BADCAFE", kFat16Start, kFat16Sectors},
            {"mkntfs -Q -F -q -p " + std::to_string(kNtfsStart), kNtfsStart, kNtfsSectors}};
        for (const Step& step : steps) {
            MakeImage(part, step.sectors);
            if (!Shell(step.command + " '" + part + "'", &out)) return step.command + ": " + out;
            if (!Shell("dd if='" + part + "' of='" + image + "' bs=512 seek=" +
                           std::to_string(step.start) + " conv=notrunc,sparse status=none",
                       &out))
                return "dd: " + out;
        }
        // The NTFS serial 12345678 (bytes 78 56 34 12 at 72 of its boot sector).
        Poke(image, kNtfsStart * 512 + 72, std::string("\x78\x56\x34\x12", 4));
        Poke(image, kLastCylinderEnd * 512, std::string(4096, '\x5a') + "last partial cylinder");
        Poke(image, kSectors * 512 - 512, std::string(512, '\xe7'));
        return {};
    }
};

} // namespace reelkeep::test
