#pragma once

#include "program/startup.h"
#include "scripted_host.h"
#include "tape/program_stream.h"
#include "tape/virtual_drive.h"
#include "temp_dir.h"
#include "test_clock.h"

#include <filesystem>
#include <string>
#include <vector>

namespace reelkeep::test {

// A scripted host that also keeps every status line text in order.
class StatusRecordingHost : public ScriptedHost {
  public:
    void SetText(Shown item, const std::string& text) override {
        if (item == Shown::StatusLine) statusHistory.push_back(text);
        ScriptedHost::SetText(item, text);
    }
    std::vector<std::string> statusHistory;
};

// A started program whose drive is the virtual drive "vtape/" in its program directory.
struct TapeFixture {
    TempDir dir;
    StatusRecordingHost host;
    TestClock clock;
    Program program{host, clock};
    // The stream as the program's runs drive it, for tests that write and read records.
    ProgramStream stream{program};
    VirtualDrive drive{dir / "vtape/"};

    TapeFixture() {
        PrepareProgram(program, dir.path());
        program.state.TapeDevicePath = dir / "vtape/";
        drive.EnsureCreated();
    }

    std::vector<std::string> ErrorBoxes() const {
        std::vector<std::string> texts;
        for (const auto& m : host.Messages())
            if (m.caption == "Error") texts.push_back(m.text);
        return texts;
    }
    std::vector<std::string> Protocol() { return host.Lines(Shown::ProtocolLog); }

    // Takes every cartridge but `kept` out of the magazine, so a tape change has nothing to
    // load and asks the operator.
    void EmptyMagazineBut(const std::string& kept) {
        for (const CartridgeInfo& cartridge : drive.List())
            if (cartridge.Name != kept) std::filesystem::remove(drive.ImagePath(cartridge.Name));
    }
    // Puts a blank cartridge `name` into the magazine.
    void AddBlankCartridge(const std::string& name) { WriteFile(drive.ImagePath(name), ""); }
};

} // namespace reelkeep::test
