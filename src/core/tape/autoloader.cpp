/*
 * Picks a cartridge from a virtual drive's magazine by the description in its block 0 and loads
 * it, either to go on with a known set or to begin a new tape. Both searches ask MagazineDirectory
 * first, which gives nothing for a real drive, then walk the magazine once, remember the best
 * match and load it after the walk. Descriptions come from the image files, so a cartridge can be
 * judged without being loaded. An exception on the way gives the same answer as a real drive.
 */
#include "tape/autoloader.h"

#include "shell/protocol.h"
#include "tape/drive_access.h"
#include "tape/overwrite_rules.h"
#include "tape/tape_description.h"
#include "tape/virtual_drive.h"

#include <exception>
#include <fstream>
#include <tuple>
#include <vector>

namespace reelkeep {
std::optional<TTapeDescription> CartridgeDescription(const VirtualDrive& drive,
                                                     const CartridgeInfo& cartridge) {
    if (cartridge.BlocksWritten == 0) return std::nullopt;
    std::ifstream image(drive.ImagePath(cartridge.Name), std::ios::binary);
    TTapeDescription description;
    // A file that did not open or is shorter than kTapeDescriptionSize leaves the stream failed,
    // and the partly filled description is dropped.
    image.read(reinterpret_cast<char*>(description.bytes().data()), kTapeDescriptionSize);
    if (!image) return std::nullopt;
    return description;
}

namespace {

// The virtual drive's directory; nothing for a real drive.
std::optional<std::string> MagazineDirectory(ProgramState& state) {
    const std::string path = TapeDevicePath(state);
    if (DriveKindAt(path) != DriveKind::VirtualDrive) return std::nullopt;
    return path;
}

// "a, b or c"
std::string ListedWithOr(const std::vector<std::string>& parts) {
    std::string text;
    // One part stands alone, two give "a or b"; commas appear from three parts on.
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " or " : ", ") + parts[i];
    return text;
}

// Loads the cartridge holding tape `number` of the set, or with `number` 0 the one with the
// highest tape number unless that one is in the drive already. False when none fits.
bool LoadCartridgeOfSet(Program& program, int number, double setDate) {
    const auto path = MagazineDirectory(program.state);
    if (!path) return false;
    try {
        VirtualDrive drive(*path);
        std::optional<CartridgeInfo> chosen;
        int chosenNumber = 0;
        for (const CartridgeInfo& cartridge : drive.List()) {
            const auto description = CartridgeDescription(drive, cartridge);
            // The dates are compared exactly, so `setDate` must be the value from a description,
            // not a rounded one.
            if (!description || description->SetDate() != setDate) continue;
            const int tape = description->TapeNumber();
            // The last test keeps the highest number: tapes 2, 5, 3 choose 2, then 5, and pass
            // over 3. It also drops number 0 and makes the first listed win among duplicates.
            if (tape == 255 || (number != 0 && tape != number) || tape <= chosenNumber) continue;
            chosen = cartridge;
            chosenNumber = tape;
        }
        // The last tape in the drive already had no catalog: nothing to load.
        if (!chosen || (number == 0 && chosen->Loaded)) return false;
        // A tape asked for by number may be in the drive already; it is not loaded again, but the
        // protocol line is written and the result is true.
        if (!chosen->Loaded) drive.Load(chosen->Name);
        WriteProtocolLine(program, "Autoloader: cartridge " + chosen->Name + " with Tape " +
                                       std::to_string(chosenNumber) + " loaded");
        return true;
    } catch (const std::exception&) {
        // A magazine that cannot be read leaves the change to the operator.
    }
    return false;
}

} // namespace

MagazineChoice LoadCartridgeToOverwrite(Program& program, double writingSetDate, std::string& why) {
    const auto path = MagazineDirectory(program.state);
    if (!path) return MagazineChoice::NoMagazine;
    try {
        VirtualDrive drive(*path);
        struct Candidate {
            TapeHolds holds;
            double setDate;
            std::string name;
            bool loaded;
            std::string content;
        };
        std::optional<Candidate> best;
        int writeProtected = 0, ofThisSet = 0, kept = 0;
        for (const CartridgeInfo& cartridge : drive.List()) {
            // Tested before the image is opened, so such a cartridge counts under this reason
            // alone.
            if (cartridge.WriteProtected) {
                ++writeProtected;
                continue;
            }
            const auto description = CartridgeDescription(drive, cartridge);
            const TapeHolds holds = WhatTapeHolds(description);
            Candidate candidate{holds, 0.0, cartridge.Name, cartridge.Loaded, "blank"};
            if (holds == TapeHolds::FormattedTape) candidate.content = "formatted";
            if (holds == TapeHolds::BackupSet) {
                // `description` is read here without a check, relying on WhatTapeHolds to answer
                // BackupSet only when there is one.
                if (description->SetDate() == writingSetDate) {
                    ++ofThisSet;
                    continue;
                }
                if (KeptForItsAge(program.tape, program.clock, *description)) {
                    ++kept;
                    continue;
                }
                // The smaller date wins between two sets, so 45000.0 goes before 45010.0.
                // Candidates without a set keep 0.0, and the strict comparison below then leaves
                // the first listed in place.
                candidate.setDate = description->SetDate();
                candidate.content = "holding " + BackupSetText(*description);
            }
            // Blank before formatted before the oldest set; the magazine's order among equals.
            if (!best ||
                std::tie(candidate.holds, candidate.setDate) < std::tie(best->holds, best->setDate))
                best = candidate;
        }
        if (!best) {
            std::vector<std::string> parts;
            if (writeProtected > 0) parts.push_back("is write-protected");
            if (ofThisSet > 0) parts.push_back("holds a tape of the set being written");
            if (kept > 0) parts.push_back("holds a tape set " + KeepSetsText(program.tape));
            // A listed cartridge is either counted above or becomes a candidate, so no parts means
            // an empty magazine. Two write-protected cartridges and one kept for its age give "is
            // write-protected or holds a tape set" and the keeping rule.
            why = "every cartridge in the magazine " +
                  (parts.empty() ? std::string("is missing") : ListedWithOr(parts));
            return MagazineChoice::NoneQualifies;
        }
        if (!best->loaded) drive.Load(best->name);
        WriteProtocolLine(program, "Autoloader: cartridge " + best->name + " (" + best->content +
                                       ") loaded to be written");
        return MagazineChoice::Loaded;
    } catch (const std::exception&) {
        // A magazine that cannot be read leaves the inserted tape to be judged alone.
    }
    return MagazineChoice::NoMagazine;
}

// 0 is the mark for the highest number in LoadCartridgeOfSet, so `number` must be a real tape
// number here.
bool LoadTapeOfSet(Program& program, int number, double setDate) {
    return LoadCartridgeOfSet(program, number, setDate);
}

bool LoadLastTapeOfSet(Program& program, double setDate) {
    return LoadCartridgeOfSet(program, 0, setDate);
}

} // namespace reelkeep
