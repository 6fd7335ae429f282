/*
 * Gathers what the Tape Info window shows and turns it into label and value rows. RefreshTapeInfo
 * opens the drive once, asks for drive and media parameters with settling pauses in between, and
 * returns plain values. The row builders work on those values alone. CapacityNote decides whether
 * the capacity counts as unknown, and the tape rows follow its verdict, so note and rows agree.
 */
#include "tape/tape_info.h"

#include "tape/drive_access.h"
#include "tape/tape_state.h"
#include "tape/virtual_drive.h"

#include <exception>

namespace reelkeep {
namespace {

std::string OnOff(bool on) {
    return on ? "On" : "Off";
}

// More data and a changed medium count as answers too, so neither raises an error box in
// RefreshTapeInfo.
bool Answered(TapeCode code) {
    return code == kTapeOk || code == kTapeMoreData || code == kTapeMediaChanged;
}

} // namespace

namespace {

// The cartridge in the drive when `path` is a virtual drive, else empty.
std::string LoadedCartridge(const std::string& path) {
    if (DriveKindAt(path) != DriveKind::VirtualDrive) return "";
    try {
        return VirtualDrive(path).ReadStatus().Loaded;
    } catch (const std::exception&) {
        // A failed read costs only the cartridge name; the caller then shows the bare path.
        return "";
    }
}

} // namespace

std::string DrivePathWithCartridge(const std::string& devicePath) {
    // The virtual autoloader names the cartridge in its drive.
    const std::string loaded = LoadedCartridge(devicePath);
    return loaded.empty() ? devicePath : devicePath + " (cartridge " + loaded + ")";
}

TapeInfoValues RefreshTapeInfo(Program& program) {
    TapeInfoValues values;
    values.devicePath = DrivePathWithCartridge(TapeDevicePath(program.state));
    TapeHandle handle = OpenTape(program);
    SettleDrive(program.clock, handle.get(), 100);
    // The queries run without a handle too; each then reports the failed open.
    auto query = [&](auto&& ask) {
        // Without a handle `ask` is not run, so the lambdas below may use the handle unchecked,
        // and the values keep their defaults.
        TapeCode code = handle ? ask() : program.tape.LastError;
        if (!Answered(code)) ShowTapeErrorBox(program, code);
    };
    query([&] { return handle->GetDriveParameters(values.drive); });
    SettleDrive(program.clock, handle.get(), 100);
    query([&] { return handle->GetMediaParameters(values.media); });
    SettleDrive(program.clock, handle.get(), 10);
    // Fills the same fields as the first query, so the rows show the drive as it stands after the
    // media query.
    query([&] { return handle->GetDriveParameters(values.drive); });
    SettleDrive(program.clock, handle.get(), 100);
    // The pause above still uses the handle, so it is released only now.
    handle.reset();
    return values;
}

TapeInfoRows DriveParameterRows(const DriveParameters& d) {
    return {
        {"ECC", OnOff(d.ECC)},
        {"Compression", OnOff(d.Compression)},
        {"DataPadding", OnOff(d.DataPadding)},
        {"ReportSetMarks", OnOff(d.ReportSetmarks)},
        {"DefaultBlockSize", std::to_string(d.DefaultBlockSize)},
        {"MaximumBlockSize", std::to_string(d.MaximumBlockSize)},
        {"MinimumBlockSize", std::to_string(d.MinimumBlockSize)},
        {"MaximumPartitionCount", std::to_string(d.MaximumPartitionCount)},
        {"FeaturesLow", std::to_string(d.FeaturesLow)},
        {"FeaturesHigh", std::to_string(d.FeaturesHigh)},
        {"EOTWarningZoneSize", std::to_string(d.EOTWarningZoneSize)},
    };
}

TapeInfoRows TapeParameterRows(const MediaParameters& m) {
    // A capacity of 0 without a reason gives an empty note and is therefore printed as "0", not
    // "unknown".
    const bool unknown = !CapacityNote(m).empty();
    return {
        {"Capacity", unknown ? "unknown" : std::to_string(m.Capacity)},
        {"Remaining", unknown ? "unknown" : std::to_string(m.Remaining)},
        {"BlockSize", std::to_string(m.BlockSize)},
        {"PartitionCount", std::to_string(m.PartitionCount)},
        {"WriteProtected", OnOff(m.WriteProtected)},
    };
}

std::string CapacityNote(const MediaParameters& m) {
    if (m.Capacity > 0 || m.CapacityUnknownReason.empty()) return "";
    return UnknownCapacityText(m.CapacityUnknownReason);
}

} // namespace reelkeep
