#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace reelkeep {

// Result codes of the tape layer: 0 for success, otherwise the codes of the two code tables
// (the file-system codes 1 to 50 and the tape codes 234, 1100 to 1112).
using TapeCode = std::uint32_t;
inline constexpr TapeCode kTapeOk = 0;
inline constexpr TapeCode kTapeInvalidFunction = 1;
inline constexpr TapeCode kTapeFileNotFound = 2;
inline constexpr TapeCode kTapeAccessDenied = 5;
inline constexpr TapeCode kTapeNotEnoughMemory = 8;
inline constexpr TapeCode kTapeWriteProtected = 19;
inline constexpr TapeCode kTapeBadUnit = 20;
inline constexpr TapeCode kTapeNotReady = 21;
inline constexpr TapeCode kTapeCrcError = 23;
inline constexpr TapeCode kTapeWriteFault = 29;
inline constexpr TapeCode kTapeReadFault = 30;
inline constexpr TapeCode kTapeSharingViolation = 32;
inline constexpr TapeCode kTapeMoreData = 234;
inline constexpr TapeCode kTapeEndOfMedia = 1100;
inline constexpr TapeCode kTapeFilemark = 1101;
inline constexpr TapeCode kTapeBeginningOfMedia = 1102;
inline constexpr TapeCode kTapeSetmark = 1103;
inline constexpr TapeCode kTapeNoData = 1104;
inline constexpr TapeCode kTapePartitionFailure = 1105;
inline constexpr TapeCode kTapeInvalidBlockLength = 1106;
inline constexpr TapeCode kTapeUnloadFailed = 1109;
inline constexpr TapeCode kTapeMediaChanged = 1110;
inline constexpr TapeCode kTapeBusReset = 1111;
inline constexpr TapeCode kTapeNoMedia = 1112;

// Every block on tape has this size.
inline constexpr std::uint32_t kTapeBlockSize = 32768;

// Position methods and types: absolute blocks (1 / 0) or logical blocks (2 / 1).
inline constexpr std::uint32_t kAbsoluteBlock = 1;
inline constexpr std::uint32_t kLogicalBlock = 2;
inline constexpr std::uint32_t kAbsolutePosition = 0;
inline constexpr std::uint32_t kLogicalPosition = 1;

struct DriveParameters {
    bool ECC = false;
    bool Compression = false;
    bool DataPadding = false;
    bool ReportSetmarks = false;
    std::uint32_t DefaultBlockSize = 0;
    std::uint32_t MaximumBlockSize = 0;
    std::uint32_t MinimumBlockSize = 0;
    std::uint32_t MaximumPartitionCount = 0;
    std::uint32_t FeaturesLow = 0;
    std::uint32_t FeaturesHigh = 0;
    std::uint32_t EOTWarningZoneSize = 0;
};

struct MediaParameters {
    std::int64_t Capacity = 0;
    std::int64_t Remaining = 0;
    std::uint32_t BlockSize = 0;
    std::uint32_t PartitionCount = 0;
    bool WriteProtected = false;
    // Bytes at the end of the capacity that the block stream leaves unused: room for what the
    // drive's own compression and rewrites take, when the capacity comes from the drive.
    std::int64_t CapacityReserve = 0;
    // Why the drive reports no capacity (empty when it does or when it was not asked); the
    // block stream then changes tape at the drive's early warning.
    std::string CapacityUnknownReason;
};

enum class PrepareOperation { Load, Unload, Tension };

// One open handle on the tape drive. Every call waits for the drive and returns a TapeCode.
// Positions count blocks of partition 0 from 0; after reading or writing block n the drive
// stands at n + 1.
class TapeDevice {
  public:
    virtual ~TapeDevice() = default;

    virtual TapeCode GetDriveParameters(DriveParameters& out) = 0;
    virtual TapeCode GetMediaParameters(MediaParameters& out) = 0;
    virtual TapeCode SetMediaBlockSize(std::uint32_t blockSize) = 0;

    virtual TapeCode Rewind() = 0;
    // Seeks to `block` of partition 0 with kAbsoluteBlock or kLogicalBlock.
    virtual TapeCode SeekBlock(std::uint32_t method, std::int64_t block) = 0;
    virtual TapeCode SpaceToEndOfData() = 0;
    // Reads the position as kAbsolutePosition or kLogicalPosition.
    virtual TapeCode GetPosition(std::uint32_t type, std::int64_t& block) = 0;

    virtual TapeCode Prepare(PrepareOperation operation) = 0;
    // Writes the end of data at the current position.
    virtual TapeCode EraseShort() = 0;
    virtual TapeCode CreateFixedPartitions(std::uint32_t count, std::uint32_t sizeMb) = 0;

    // One block of kTapeBlockSize bytes.
    virtual TapeCode ReadBlock(std::uint8_t* data) = 0;
    virtual TapeCode WriteBlock(const std::uint8_t* data) = 0;
    // Puts every block written so far onto the medium. A drive that holds written blocks
    // before it writes them reports here a failure to write them.
    virtual TapeCode FlushWrites() { return kTapeOk; }

    // Cartridges an automatic loader cycles through on unload; 0 when unknown or none.
    virtual int MagazineSize() { return 0; }
    // A drive with tape, heads and motors wants short pauses around its commands; a drive
    // without them (the virtual drive) takes the next command at once.
    virtual bool HasMechanics() const { return true; }
};

using TapeHandle = std::unique_ptr<TapeDevice>;

class StSystem;

// Opens the drive at `path`: a character device is the Linux st driver (making its calls
// through `system`, the real ones when null), anything else the virtual drive in that
// directory. On failure returns null and sets `error`.
TapeHandle OpenTapeDeviceAt(const std::string& path, TapeCode& error, StSystem* system = nullptr);

// The drive chosen by --tape, else REELKEEP_TAPE, else /dev/nst0 when it exists, else the
// virtual drive "vtape/" in the program directory.
std::string ResolveTapeDevicePath(const std::string& commandLinePath,
                                  const std::string& programDir);

// What a drive path names, as the device layer tells them apart: a character device is the st
// driver, a directory the virtual drive (an autoloader with a magazine).
enum class DriveKind { Missing, StDrive, VirtualDrive, Other };
DriveKind DriveKindAt(const std::string& path);

// The lock file of a drive: ".owner" in a virtual drive's directory; for a character device
// a file in /run/lock (else /tmp) keyed by the device's numbers, so that the rewinding and
// the non-rewinding node of one st drive share it. Empty when the path is neither.
std::string DriveLockPath(const std::string& devicePath);

// The program's own virtual drive, "vtape/" in `programDir`, comes into being on first use:
// made when `path` names it and it is missing. Any other path is left alone, so a mistyped
// drive never becomes a new, empty one. A failure is left to the open that follows.
bool IsOwnDrive(const std::string& path, const std::string& programDir);
void MakeOwnDriveOnFirstUse(const std::string& path, const std::string& programDir);

} // namespace reelkeep
