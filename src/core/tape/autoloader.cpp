#include "tape/autoloader.h"

#include "shell/protocol.h"
#include "tape/drive_access.h"
#include "tape/tape_description.h"
#include "tape/virtual_drive.h"

#include <exception>
#include <fstream>
#include <sys/stat.h>

namespace reelkeep {
std::optional<TTapeDescription> CartridgeDescription(const VirtualDrive& drive,
                                                     const CartridgeInfo& cartridge) {
    if (cartridge.BlocksWritten == 0) return std::nullopt;
    std::ifstream image(drive.ImagePath(cartridge.Name), std::ios::binary);
    TTapeDescription description;
    image.read(reinterpret_cast<char*>(description.bytes().data()), kTapeDescriptionSize);
    if (!image) return std::nullopt;
    return description;
}

namespace {

// Loads the cartridge holding tape `number` of the set, or with `number` 0 the one with the
// highest tape number unless that one is in the drive already. False when none fits.
bool LoadCartridgeOfSet(Program& program, int number, double setDate) {
    const std::string path = TapeDevicePath(program);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    try {
        VirtualDrive drive(path);
        std::optional<CartridgeInfo> chosen;
        int chosenNumber = 0;
        for (const CartridgeInfo& cartridge : drive.List()) {
            const auto description = CartridgeDescription(drive, cartridge);
            if (!description || description->SetDate() != setDate) continue;
            const int tape = description->TapeNumber();
            if (tape == 255 || (number != 0 && tape != number) || tape <= chosenNumber) continue;
            chosen = cartridge;
            chosenNumber = tape;
        }
        // The last tape in the drive already had no catalog: nothing to load.
        if (!chosen || (number == 0 && chosen->Loaded)) return false;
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

bool LoadTapeOfSet(Program& program, int number, double setDate) {
    return LoadCartridgeOfSet(program, number, setDate);
}

bool LoadLastTapeOfSet(Program& program, double setDate) {
    return LoadCartridgeOfSet(program, 0, setDate);
}

} // namespace reelkeep
