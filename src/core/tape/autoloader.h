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

// What the magazine offered a writer that nobody attends.
enum class MagazineChoice { NoMagazine, Loaded, NoneQualifies };

// An unattended writer's pick of the cartridge for a new tape, from the virtual drive's
// magazine: a blank one, else a formatted one, else the one whose set is oldest; never a
// write-protected one, one of the set begun at `writingSetDate`, nor one whose set is kept
// for its age (KeptForItsAge). Loads it and says so in the protocol. NoneQualifies with `why`
// naming what every cartridge holds; NoMagazine for a real drive (its tape is judged alone).
MagazineChoice LoadCartridgeToOverwrite(Program& program, double writingSetDate, std::string& why);

} // namespace reelkeep
