#pragma once

#include "shell/program.h"
#include "tape/tape_description.h"
#include "tape/virtual_drive.h"

#include <optional>

namespace reelkeep {

// Block 0 of a cartridge of the virtual drive; nothing for a blank or unreadable one.
std::optional<TTapeDescription> CartridgeDescription(const VirtualDrive& drive,
                                                     const CartridgeInfo& cartridge);

// The virtual drive as an autoloader that knows the description in block 0 of every cartridge
// of its magazine: puts the cartridge holding tape `number` of the set made at `setDate` into
// the drive and writes so into the protocol. False (nothing changed) for a real drive and when
// the magazine does not hold that tape; the operator is then asked as before.
bool LoadTapeOfSet(Program& program, int number, double setDate);

// The same for the last tape of the set (the highest tape number in the magazine), when that
// is not the cartridge in the drive already.
bool LoadLastTapeOfSet(Program& program, double setDate);

} // namespace reelkeep
