// "reelkeep tape ...": the commands of the "&Tape" menu on the terminal.
#include "tape/tape_commands.h"
#include "cli/commands.h"
#include "tape/drive_access.h"
#include "tape/drive_guard.h"
#include "tape/tape_description.h"
#include "tape/tape_info.h"
#include "tape/tape_state.h"

#include <cstdio>

namespace reelkeep::cli {
namespace {

// Runs a menu command holding the drive; it failed when it says so or showed an error box.
void Add(CLI::App& tape, Context& context, const std::string& name, const std::string& holder,
         const std::string& help, std::function<bool(Program&)> command,
         bool errorBoxIsFailure = true, DriveUse use = DriveUse::Run) {
    tape.add_subcommand(name, help)->callback([&context, holder, command, errorBoxIsFailure, use] {
        context.action = [&context, holder, command, errorBoxIsFailure, use] {
            Program& program = *context.program;
            bool ok = false;
            // One line answers: the command's last status, or its error.
            context.host->CollectStatus();
            RunHoldingDrive(
                program, holder, [&] { ok = command(program); }, use);
            ok = ok && !(errorBoxIsFailure && context.host->ErrorShown());
            context.host->PrintAnswer(ok);
            return ok;
        };
    });
}

// Positions count in the drive's method, as the window learns it at start.
void LearnDriveValues(Program& program) {
    if (OpenTapeDevice(program.state, program.tape)) ReadDriveParameters(program);
}

void PrintRows(const std::string& group, const TapeInfoRows& rows) {
    std::printf("%s\n", group.c_str());
    for (const auto& [name, value] : rows)
        std::printf("  %-22s %s\n", name.c_str(), value.c_str());
}

bool ShowTapeInfo(Program& p) {
    const TapeInfoValues values = RefreshTapeInfo(p);
    std::printf("Device                   %s\n", values.devicePath.c_str());
    PrintRows("Drive Parameters", DriveParameterRows(values.drive));
    PrintRows("Tape Parameters", TapeParameterRows(values.media));
    if (const std::string note = CapacityNote(values.media); !note.empty())
        std::printf("%s\n", note.c_str());
    return true;
}

void AddTapeCommands(CLI::App& app, Context& context) {
    CLI::App* tape = app.add_subcommand("tape", "Tape drive commands (the \"Tape\" menu)");
    tape->require_subcommand(1);

    tape->add_subcommand("info", "Show the drive and tape parameters")->callback([&context] {
        context.action = [&context] {
            Program& p = *context.program;
            // Opening the drive under a running run would disturb it: say what is known.
            if (const auto holder = DriveHolderElsewhere(p.state)) {
                std::printf("Device                   %s\n",
                            DrivePathWithCartridge(TapeDevicePath(p.state)).c_str());
                std::printf("The tape drive is busy with \"%s\"; its parameters are shown when "
                            "that has finished.\n",
                            holder->c_str());
                return true;
            }
            bool ok = false;
            RunHoldingDrive(p, "Tape Info", [&] { ok = ShowTapeInfo(p); });
            return ok && !context.host->ErrorShown();
        };
    });
    Add(*tape, context, "description", "Load Tape Description", "Read the tape description",
        [](Program& p) {
            LoadTapeDescription(p);
            return p.state.DescriptionValid;
        });
    // Both also change the tape for a run of another process that waits at a tape prompt.
    Add(
        *tape, context, "load", "Load Tape", "Load the tape",
        [](Program& p) { return LoadTapeCommand(p) == kTapeOk; }, true, DriveUse::TapeChange);
    Add(
        *tape, context, "eject", "Eject Tape", "Rewind and unload the tape",
        [](Program& p) { return EjectTape(p, true); }, true, DriveUse::TapeChange);
    Add(*tape, context, "tension", "Tape tension", "Wind the tape to its end and back",
        [](Program& p) { return TensionTapeCommand(p) == kTapeOk; });
    Add(*tape, context, "rewind", "Rewind Tape", "Rewind the tape",
        [](Program& p) { return RewindTape(p); });
    Add(*tape, context, "eod", "Move to end of Data", "Wind to the end of the recorded data",
        [](Program& p) {
            LearnDriveValues(p);
            return MoveToEndOfDataCommand(p) == kTapeOk;
        });
    Add(*tape, context, "tell", "Get Tape Position", "Show the tape position", [](Program& p) {
        LearnDriveValues(p);
        return GetTapePositionCommand(p).has_value();
    });
    Add(*tape, context, "erase", "Delete Tape", "Erase from the current position (no rewind)",
        [](Program& p) { return DeleteTapeCommand(p) == "Erase Ok"; });
    Add(*tape, context, "format", "Format Tape", "Format: block 0 becomes \"Empty Tape \"",
        [](Program& p) { return FormatTape(p); });
    // The zero fill always ends with an error box; the end of the tape is its normal end.
    Add(
        *tape, context, "zerofill", "Init Tape with 0", "Overwrite the whole tape with zeros",
        [](Program& p) { return ZeroFillTape(p) == kTapeEndOfMedia; }, false);
    Add(*tape, context, "setblk", "Set Tape Parameters", "Set the block size to 32768",
        [](Program& p) {
            SetTapeBlockSize(p);
            // The drive answers nothing on success; the user still learns that it worked.
            if (p.tape.LastError == kTapeOk)
                p.host.SetText(Shown::StatusLine,
                               "Block size set to " + std::to_string(kTapeBlockSize));
            return true;
        });

    auto* seek = tape->add_subcommand("seek", "Move the tape to block N and look for end markers");
    auto block = std::make_shared<std::string>();
    seek->add_option("N", *block, "Block number")->required();
    seek->callback([&context, block] {
        context.action = [&context, block] {
            Program& p = *context.program;
            bool ok = false;
            RunHoldingDrive(p, "Move Tape to Block Nr.", [&] {
                LearnDriveValues(p);
                ok = MoveTapeToBlock(p, *block).has_value();
            });
            return ok && !context.host->ErrorShown();
        };
    });
}

const bool registered = RegisterCommandGroup(&AddTapeCommands);

} // namespace
} // namespace reelkeep::cli
