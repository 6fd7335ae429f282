/*
 * Keeps a tape drive as a directory: an image file and a small settings file for each cartridge,
 * and a status and a settings file for the drive itself. The state is read from these files at
 * each call, so a change made by another process is seen at the next one. The drive's status and
 * settings are written under DriveLock, and the functions that change a part of them read the file
 * again inside the lock. WriteStatusFile and WriteSettingsFile take no lock themselves and expect
 * the caller to hold it.
 */
#include "tape/virtual_drive.h"

#include "common/errors.h"
#include "common/file_descriptor.h"
#include "common/full_io.h"
#include "common/text_file.h"
#include "shell/program_dir.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

namespace fs = std::filesystem;

constexpr const char* kImageSuffix = ".img";
constexpr const char* kCartridgeSuffix = ".cartridge";

// Serialises read-modify-write of the drive's small files between processes.
class DriveLock {
  public:
    // Expects `dir` to end in a slash, so the lock is a file named ".lock" inside the drive. It is
    // separate from the files it guards because those are replaced by rename, and a lock on one
    // would stay with the replaced file.
    explicit DriveLock(const std::string& dir) {
        fd_ = ::open((dir + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // Waits until the lock is free. flock belongs to the open file, so a second DriveLock
        // taken while the first one lives waits for ever, even in the same thread.
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~DriveLock() {
        if (fd_ >= 0) ::close(fd_); // closing releases the lock
    }
    DriveLock(const DriveLock&) = delete;
    DriveLock& operator=(const DriveLock&) = delete;

  private:
    int fd_ = -1;
};

// Takes the whole text or fails: "", " 12" and "12x" are refused. `value` may be overwritten all
// the same ("12x" leaves 12), so it counts only after true.
bool ParseInt64(const std::string& text, std::int64_t& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// key=value lines; unknown keys and broken lines are skipped.
std::vector<std::pair<std::string, std::string>> ReadPairs(const std::string& path) {
    // Order and repeated keys are kept, since the settings file has one line for each fault. A
    // missing file gives no pairs, which leaves the callers with their defaults.
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!FileExists(path)) return pairs;
    for (const auto& line : ReadTextLines(path)) {
        // Split at the first '=', so a value may contain more of them.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        pairs.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return pairs;
}

// Written to a temporary file of its own and renamed, so a reader never sees half a file and
// two writers never share one.
void WritePairs(const std::string& path, const std::vector<std::string>& lines) {
    // The temporary file lies beside the target, because rename cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) throw RunError("Cannot write " + path + ": " + SystemErrorText(errno));
    std::string text;
    for (const auto& line : lines)
        text += line + '\n';
    int error = WriteAll(fd.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // mkostemp creates the file for its owner only; this lets other users read it.
    if (error == 0 && ::fchmod(fd.get(), 0644) != 0) error = errno;
    // The file is closed in either case, but a close error counts only when nothing failed
    // earlier, so the first cause is reported.
    if (const int closed = fd.Close(); error == 0) error = closed;
    if (error == 0 && std::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    // The target still has its old content here; only the temporary file has to go.
    if (error != 0) {
        ::unlink(temp.c_str());
        throw RunError("Cannot write " + path + ": " + SystemErrorText(error));
    }
}

// Reads "block:code": "7:1100" gives block 7 and code 1100. The code must fit in 32 bits. The
// outputs count only after true.
bool ParseFault(const std::string& value, std::int64_t& block, TapeCode& code) {
    auto colon = value.find(':');
    std::int64_t c = 0;
    if (colon == std::string::npos || !ParseInt64(value.substr(0, colon), block) ||
        !ParseInt64(value.substr(colon + 1), c) || c < 0 || c > 0xFFFFFFFFLL)
        return false;
    code = static_cast<TapeCode>(c);
    return true;
}

std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

} // namespace

VirtualDrive::VirtualDrive(std::string directory) : dir_(std::move(directory)) {
    // File names are appended straight to dir_, so it has to end in a slash.
    if (dir_.empty() || dir_.back() != '/') dir_ += '/';
}

bool VirtualDrive::Exists() const {
    struct stat st {};
    return ::stat(dir_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool VirtualDrive::IsSetUp() const {
    struct stat st {};
    return ::stat((dir_ + "status").c_str(), &st) == 0 ||
           ::stat((dir_ + "settings").c_str(), &st) == 0;
}

void VirtualDrive::EnsureCreated(int cartridges) {
    // An existing directory is left as it is, whatever number of cartridges was asked for.
    if (Exists()) return;
    if (!MakeDirectories(dir_))
        throw RunError("Cannot create the virtual tape drive " + dir_ + ": " +
                       SystemErrorText(errno));
    // A count of 3 makes tape1, tape2 and tape3, with tape1 in the drive. They carry no capacity
    // of their own and follow the drive's setting.
    for (int i = 1; i <= cartridges; ++i)
        CreateCartridge("tape" + std::to_string(i), {});
    VirtualDriveStatus status;
    status.Loaded = cartridges > 0 ? "tape1" : "";
    DriveLock lock(dir_);
    WriteStatusFile(status);
    WriteSettingsFile({});
}

// A name becomes part of a file name and a value in the status file, so '/', '=' and line breaks
// must stay out. With 200 characters, the suffix and the temporary ending still fit the usual
// limit of 255.
bool VirtualDrive::IsValidName(const std::string& name) {
    if (name.empty() || name.size() > 200 || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

std::string VirtualDrive::ImagePath(const std::string& name) const {
    return dir_ + name + kImageSuffix;
}

std::vector<std::string> VirtualDrive::Cartridges() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With `ec`, a directory that cannot be opened gives an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(dir_, ec)) {
        const std::string file = entry.path().filename().string();
        const std::string suffix = kImageSuffix;
        if (file.size() > suffix.size() && file.ends_with(suffix)) {
            std::string name = file.substr(0, file.size() - suffix.size());
            if (IsValidName(name)) names.push_back(name);
        }
    }
    // LoadNext searches this list by halving and needs it sorted. The order is by character, so
    // tape10 comes before tape2.
    std::sort(names.begin(), names.end());
    return names;
}

void VirtualDrive::RequireCartridge(const std::string& name) const {
    // The name is checked before a path is built from it.
    if (!IsValidName(name)) throw RunError("Invalid cartridge name: " + name);
    if (!FileExists(ImagePath(name))) throw RunError("No cartridge named " + name + " in " + dir_);
}

void VirtualDrive::CreateCartridge(const std::string& name, std::optional<std::int64_t> capacity) {
    if (!IsValidName(name)) throw RunError("Invalid cartridge name: " + name);
    if (capacity && *capacity < kTapeBlockSize)
        throw RunError("A cartridge holds at least one block of 32768 bytes");
    const std::string image = ImagePath(name);
    // O_EXCL makes an existing image an error, so creating a cartridge twice cannot empty the
    // first one.
    int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw RunError("Cannot create cartridge " + image + ": " + SystemErrorText(errno));
    ::close(fd);
    CartridgeSettings settings;
    settings.Capacity = capacity;
    std::vector<std::string> lines;
    // Written only when given; without this line List uses the drive's capacity.
    if (capacity) lines.push_back("capacity=" + std::to_string(*capacity));
    lines.push_back("protect=0");
    WritePairs(dir_ + name + kCartridgeSuffix, lines);
}

CartridgeSettings VirtualDrive::ReadCartridgeSettings(const std::string& name) const {
    CartridgeSettings settings;
    for (const auto& [key, value] : ReadPairs(dir_ + name + kCartridgeSuffix)) {
        std::int64_t v = 0;
        if (key == "capacity" && ParseInt64(value, v) && v > 0)
            settings.Capacity = v;
        else if (key == "protect")
            settings.WriteProtected = value == "1";
    }
    return settings;
}

void VirtualDrive::SetCartridgeProtected(const std::string& name, bool on) {
    RequireCartridge(name);
    CartridgeSettings settings = ReadCartridgeSettings(name);
    std::vector<std::string> lines;
    // The file is written anew as a whole, so the capacity has to be carried over or the cartridge
    // would fall back to the drive's.
    if (settings.Capacity) lines.push_back("capacity=" + std::to_string(*settings.Capacity));
    lines.push_back(std::string("protect=") + (on ? "1" : "0"));
    WritePairs(dir_ + name + kCartridgeSuffix, lines);
}

std::vector<CartridgeInfo> VirtualDrive::List() const {
    const VirtualDriveSettings drive = ReadSettings();
    const VirtualDriveStatus status = ReadStatus();
    std::vector<CartridgeInfo> list;
    for (const auto& name : Cartridges()) {
        const CartridgeSettings own = ReadCartridgeSettings(name);
        CartridgeInfo info;
        info.Name = name;
        info.Capacity = own.Capacity.value_or(drive.Capacity);
        // Whole blocks only: an image of 100000 bytes counts as 3 blocks of 32768. A missing image
        // counts as 0.
        info.BlocksWritten = FileSize(ImagePath(name)) / kTapeBlockSize;
        // Protection on the cartridge or on the drive is enough.
        info.WriteProtected = own.WriteProtected || drive.WriteProtected;
        info.Loaded = status.Loaded == name;
        list.push_back(info);
    }
    return list;
}

void VirtualDrive::Load(const std::string& name) {
    RequireCartridge(name);
    DriveLock lock(dir_);
    VirtualDriveStatus status = ReadStatus();
    status.Loaded = name;
    status.LastLoaded = name;
    // Set even when the same cartridge is loaded again; the position starts at 0 in that case too.
    status.Changed = true;
    status.Position = 0;
    WriteStatusFile(status);
}

void VirtualDrive::Unload() {
    DriveLock lock(dir_);
    VirtualDriveStatus status = ReadStatus();
    // Remembers where LoadNext goes on from. Unloading an empty drive keeps the earlier name.
    if (!status.Loaded.empty()) status.LastLoaded = status.Loaded;
    status.Loaded.clear();
    status.Changed = true;
    status.Position = 0;
    WriteStatusFile(status);
}

void VirtualDrive::LoadNext() {
    DriveLock lock(dir_);
    VirtualDriveStatus status = ReadStatus();
    const auto names = Cartridges();
    // An empty drive goes on from the cartridge it held last.
    const std::string from = status.Loaded.empty() ? status.LastLoaded : status.Loaded;
    std::string next;
    if (!names.empty()) {
        // Finds the first name after `from`, which need not exist any more. With tape1, tape2 and
        // tape3, tape2 leads to tape3, and tape3 wraps round to tape1.
        auto it = std::upper_bound(names.begin(), names.end(), from);
        next = (from.empty() || it == names.end()) ? names.front() : *it;
    }
    status.Loaded = next;
    // With no cartridges the drive ends up empty, but the last name is kept.
    if (!next.empty()) status.LastLoaded = next;
    status.Changed = true;
    status.Position = 0;
    WriteStatusFile(status);
}

VirtualDriveSettings VirtualDrive::ReadSettings() const {
    VirtualDriveSettings s;
    // A value that does not parse or is out of range leaves the default in place. Where two fault
    // lines of one kind name the same block, the later one wins.
    for (const auto& [key, value] : ReadPairs(dir_ + "settings")) {
        std::int64_t v = 0;
        std::int64_t block = 0;
        TapeCode code = 0;
        if (key == "capacity" && ParseInt64(value, v) && v > 0)
            s.Capacity = v;
        else if (key == "protect")
            s.WriteProtected = value == "1";
        else if (key == "no_medium")
            s.NoMedium = value == "1";
        else if (key == "end_of_medium" && ParseInt64(value, v) && v >= 0)
            s.EndOfMediumAt = v;
        else if (key == "early_warning" && ParseInt64(value, v) && v >= 0)
            s.EarlyWarningAt = v;
        else if (key == "capacity_unknown")
            s.CapacityUnknown = value == "1";
        else if (key == "fail_read" && ParseFault(value, block, code))
            s.FailRead[block] = code;
        else if (key == "fail_write" && ParseFault(value, block, code))
            s.FailWrite[block] = code;
        else if (key == "fail_write_once" && ParseFault(value, block, code))
            s.FailWriteOnce[block] = code;
    }
    return s;
}

// Replaces all settings with the caller's copy, including anything changed since that copy was
// read.
void VirtualDrive::WriteSettings(const VirtualDriveSettings& settings) const {
    DriveLock lock(dir_);
    WriteSettingsFile(settings);
}

void VirtualDrive::WriteSettingsFile(const VirtualDriveSettings& s) const {
    std::vector<std::string> lines = {
        "capacity=" + std::to_string(s.Capacity),
        std::string("protect=") + (s.WriteProtected ? "1" : "0"),
        std::string("no_medium=") + (s.NoMedium ? "1" : "0"),
        "end_of_medium=" + std::to_string(s.EndOfMediumAt),
        "early_warning=" + std::to_string(s.EarlyWarningAt),
        std::string("capacity_unknown=") + (s.CapacityUnknown ? "1" : "0"),
    };
    for (const auto& [block, code] : s.FailRead)
        lines.push_back("fail_read=" + std::to_string(block) + ":" + std::to_string(code));
    for (const auto& [block, code] : s.FailWrite)
        lines.push_back("fail_write=" + std::to_string(block) + ":" + std::to_string(code));
    for (const auto& [block, code] : s.FailWriteOnce)
        lines.push_back("fail_write_once=" + std::to_string(block) + ":" + std::to_string(code));
    WritePairs(dir_ + "settings", lines);
}

void VirtualDrive::ClearWriteOnceFault(std::int64_t block) const {
    DriveLock lock(dir_);
    // Read again under the lock, so that removing one fault keeps what others have changed
    // meanwhile.
    VirtualDriveSettings settings = ReadSettings();
    if (settings.FailWriteOnce.erase(block) > 0) WriteSettingsFile(settings);
}

VirtualDriveStatus VirtualDrive::ReadStatus() const {
    VirtualDriveStatus s;
    for (const auto& [key, value] : ReadPairs(dir_ + "status")) {
        std::int64_t v = 0;
        // An empty name is valid here and means no cartridge; an invalid one is ignored.
        if (key == "loaded" && (value.empty() || IsValidName(value)))
            s.Loaded = value;
        else if (key == "last" && (value.empty() || IsValidName(value)))
            s.LastLoaded = value;
        else if (key == "changed")
            s.Changed = value == "1";
        else if (key == "position" && ParseInt64(value, v) && v >= 0)
            s.Position = v;
    }
    return s;
}

void VirtualDrive::WriteStatus(const VirtualDriveStatus& status) const {
    DriveLock lock(dir_);
    WriteStatusFile(status);
}

// `change` runs under the lock on a fresh status and returns false to leave the file alone. It
// must not call Load, WriteStatus or another function that takes the lock, as that would wait for
// ever.
void VirtualDrive::UpdateStatus(const std::function<bool(VirtualDriveStatus&)>& change) const {
    DriveLock lock(dir_);
    VirtualDriveStatus status = ReadStatus();
    if (change(status)) WriteStatusFile(status);
}

void VirtualDrive::WriteStatusFile(const VirtualDriveStatus& s) const {
    WritePairs(dir_ + "status", {"loaded=" + s.Loaded, "last=" + s.LastLoaded,
                                 std::string("changed=") + (s.Changed ? "1" : "0"),
                                 "position=" + std::to_string(s.Position)});
}

} // namespace reelkeep
