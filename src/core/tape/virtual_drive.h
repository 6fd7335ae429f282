#pragma once

#include "tape/tape_device.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace reelkeep {

inline constexpr std::int64_t kDefaultCartridgeCapacity = std::int64_t{4} << 30;
inline constexpr int kNewMagazineSize = 8;

// Settings and injected faults of the whole drive (file "settings" in the drive directory).
struct VirtualDriveSettings {
    std::int64_t Capacity = kDefaultCartridgeCapacity;
    bool WriteProtected = false;
    bool NoMedium = false;
    // The medium ends after this many bytes, before the capacity; 0 for no such fault.
    std::int64_t EndOfMediumAt = 0;
    // The early warning from this block on, 0 for none: a write there is refused once with
    // the end of the medium, the write after it goes through (room for a trailer), as a real
    // drive does.
    std::int64_t EarlyWarningAt = 0;
    // The media query reports no capacity, as a drive that does not answer the query.
    bool CapacityUnknown = false;
    // Block number -> code returned by reading / writing that block.
    std::map<std::int64_t, TapeCode> FailRead;
    std::map<std::int64_t, TapeCode> FailWrite;
    // A transient fault: the first write of that block fails, later ones succeed.
    std::map<std::int64_t, TapeCode> FailWriteOnce;
};

// What the drive holds right now (file "status"); shared by every process that opens it.
struct VirtualDriveStatus {
    std::string Loaded;     // cartridge name, empty when the drive is empty
    std::string LastLoaded; // where the loader goes on from after the drive was emptied
    bool Changed = false;   // a cartridge change not yet reported by a media query
    std::int64_t Position = 0;
};

// Settings of one cartridge (file NAME.cartridge beside NAME.img).
struct CartridgeSettings {
    std::optional<std::int64_t> Capacity;
    bool WriteProtected = false;
};

struct CartridgeInfo {
    std::string Name;
    std::int64_t Capacity = 0;
    std::int64_t BlocksWritten = 0;
    bool WriteProtected = false;
    bool Loaded = false;
};

// A directory that acts as an autoloader with a magazine of cartridges. A cartridge NAME is
// the raw block image NAME.img (block k at k x 32768). Management calls throw RunError.
class VirtualDrive {
  public:
    explicit VirtualDrive(std::string directory);

    const std::string& Directory() const { return dir_; }
    bool Exists() const;
    // The directory is set up as a drive: it holds the drive's status or settings file.
    bool IsSetUp() const;
    // Creates the directory with a magazine of blank cartridges "tape1" ... when missing.
    void EnsureCreated(int cartridges = kNewMagazineSize);

    // Cartridge names in the loader's order (name order).
    std::vector<std::string> Cartridges() const;
    std::vector<CartridgeInfo> List() const;
    std::string ImagePath(const std::string& name) const;
    void CreateCartridge(const std::string& name, std::optional<std::int64_t> capacity);
    void SetCartridgeProtected(const std::string& name, bool on);
    CartridgeSettings ReadCartridgeSettings(const std::string& name) const;
    // Puts `name` into the drive (the one loaded before goes back to the magazine).
    void Load(const std::string& name);
    // Empties the drive.
    void Unload();
    // Puts the next cartridge of the magazine into the drive, as on unload.
    void LoadNext();

    VirtualDriveSettings ReadSettings() const;
    void WriteSettings(const VirtualDriveSettings& settings) const;
    // Takes a transient write fault off the drive once it has fired.
    void ClearWriteOnceFault(std::int64_t block) const;
    VirtualDriveStatus ReadStatus() const;
    void WriteStatus(const VirtualDriveStatus& status) const;
    // Reads, changes and writes the status under the drive lock; `change` gives whether to
    // write.
    void UpdateStatus(const std::function<bool(VirtualDriveStatus&)>& change) const;

    // A name a user may give a cartridge: letters, digits, '.', '_', '-', not starting with '.'.
    static bool IsValidName(const std::string& name);

  private:
    void RequireCartridge(const std::string& name) const;
    // Callers hold the drive lock.
    void WriteStatusFile(const VirtualDriveStatus& status) const;
    void WriteSettingsFile(const VirtualDriveSettings& settings) const;
    std::string dir_;
};

// Blocks the virtual drive's handles of this process have read, for measuring what a run
// reads.
std::int64_t VirtualBlocksRead();

// Opens a handle on the virtual drive; null with `error` set when the directory is missing.
TapeHandle OpenVirtualTape(const std::string& directory, TapeCode& error);

} // namespace reelkeep
