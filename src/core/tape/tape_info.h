#pragma once

#include "shell/program.h"
#include "tape/tape_device.h"

#include <string>
#include <utility>
#include <vector>

namespace reelkeep {

// What the Tape Info window shows.
struct TapeInfoValues {
    DriveParameters drive;
    MediaParameters media;
    std::string devicePath;
};

// Reads the drive and media parameters (error boxes for failed queries, as the window does).
TapeInfoValues RefreshTapeInfo(Program& program);
// The drive's path, with the cartridge in it for a virtual drive; read without opening it.
std::string DrivePathWithCartridge(const std::string& devicePath);

using TapeInfoRows = std::vector<std::pair<std::string, std::string>>;
// "Drive Parameters" rows: name label and value text.
TapeInfoRows DriveParameterRows(const DriveParameters& drive);
// "Tape Parameters" rows.
TapeInfoRows TapeParameterRows(const MediaParameters& media);
// Why the drive reports no capacity, shown under the rows; empty when it reports one.
std::string CapacityNote(const MediaParameters& media);

} // namespace reelkeep
