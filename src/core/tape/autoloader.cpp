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

bool LoadTapeOfSet(Program& program, int number, double setDate) {
    const std::string path = TapeDevicePath(program);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    try {
        VirtualDrive drive(path);
        for (const CartridgeInfo& cartridge : drive.List()) {
            const auto description = CartridgeDescription(drive, cartridge);
            if (!description || description->TapeNumber() != number ||
                description->SetDate() != setDate)
                continue;
            if (!cartridge.Loaded) drive.Load(cartridge.Name);
            WriteProtocolLine(program, "Autoloader: cartridge " + cartridge.Name + " with Tape " +
                                           std::to_string(number) + " loaded");
            return true;
        }
    } catch (const std::exception&) {
        // A magazine that cannot be read leaves the change to the operator.
    }
    return false;
}

} // namespace reelkeep
