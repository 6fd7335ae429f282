// "reelkeep vtape ...": the cartridges of the virtual drive.
#include "cli/commands.h"
#include "common/date_time.h"
#include "common/errors.h"
#include "tape/autoloader.h"
#include "tape/drive_access.h"
#include "tape/drive_guard.h"
#include "tape/tape_description.h"
#include "tape/virtual_drive.h"

#include <cmath>
#include <cstdio>
#include <fstream>

namespace reelkeep::cli {
namespace {

// The virtual drive of the command. Only a command that makes a drive, or the program's own
// drive on first use, brings a missing one into being.
VirtualDrive DriveOf(Program& program, bool makesDrive) {
    const std::string path = TapeDevicePath(program.state);
    // Refused before a VirtualDrive is built on the path, so no cartridge command works on a real
    // tape device.
    if (DriveKindAt(path) == DriveKind::StDrive)
        throw RunError(path +
                       " is a tape device, not a virtual drive (choose one with --tape DIR)");
    VirtualDrive drive(path);
    // Creation comes before the existence check, so the error below is left for a drive that is
    // missing and may not be made: "vtape list" on a mistyped directory reports it instead of
    // filling it with a new drive.
    if (makesDrive || IsOwnDrive(path, program.state.ProgramDir)) drive.EnsureCreated();
    if (!drive.Exists()) throw RunError("No tape drive at " + path);
    return drive;
}

// What block 0 of a cartridge says about it, empty when it holds no description.
std::string DescriptionOf(const VirtualDrive& drive, const CartridgeInfo& cartridge) {
    const auto description = CartridgeDescription(drive, cartridge);
    if (!description) return "";
    const TTapeDescription& d = *description;
    const std::string text = d.DescriptionText();
    // Block 0 can decode to a description without being one, so the text must contain "Tape" or
    // "Disk" and the date must be plausible; otherwise the column stays empty.
    const bool known =
        text.find("Tape") != std::string::npos || text.find("Disk") != std::string::npos;
    const double date = d.SetDate();
    // The isfinite test is needed beside the range: a NaN makes both comparisons false and would
    // pass as a good date.
    if (!known || !std::isfinite(date) || date <= 1.0 || date > 2958465.0) return "";
    // As the window caption writes it.
    const std::string number =
        d.TapeNumber() == 255 ? "" : " " + std::to_string(d.TapeNumber()) + " ";
    // The number carries its own blanks: 3 puts " 3 " before "from: ", while 255 counts as no
    // number and adds nothing.
    return text + number + "from: " + FormatDateTime(date);
}

// How a command touches the drive: beside a run (listing, adding a cartridge), or changing
// what is loaded or protected, which only a run waiting at a tape prompt lets in.
enum class Touch { Beside, Drive };

// Ties a subcommand to its work in two stages: parsing runs the callback, which stores an action,
// and the action later opens the drive and runs the work. The lambdas copy work and holder because
// this function has returned by then; only context is held by reference.
void Action(CLI::App* command, Context& context, std::function<void(VirtualDrive&)> work,
            Touch touch = Touch::Beside, bool makesDrive = false) {
    // Names the command to RunHoldingDrive, for example "vtape load".
    const std::string holder = "vtape " + command->get_name();
    command->callback([&context, work, touch, makesDrive, holder] {
        // Set during parsing, so it is already known before the action starts.
        context.makesDrive = makesDrive;
        context.action = [&context, work, touch, makesDrive, holder] {
            Program& program = *context.program;
            VirtualDrive drive = DriveOf(program, makesDrive);
            if (touch == Touch::Beside) {
                work(drive);
                // Work returns nothing, so a failure can leave it only as an exception; getting
                // here means success.
                return true;
            }
            // The inner lambda refers to the local drive, so it must not be kept beyond this call.
            return RunHoldingDrive(
                program, holder, [&] { work(drive); }, DriveUse::TapeChange);
        };
    });
}

void AddVtapeCommands(CLI::App& app, Context& context) {
    CLI::App* vtape = app.add_subcommand("vtape", "Cartridges of the virtual tape drive");
    // Exactly one subcommand has to follow; "reelkeep vtape" alone is a parse error.
    vtape->require_subcommand(1);

    // Shared by create, load and protect, which cannot clash because one run takes a single
    // subcommand. The pointers keep the values alive from parsing until the action.
    auto name = std::make_shared<std::string>();
    auto capacity = std::make_shared<std::int64_t>(0);
    auto onOff = std::make_shared<std::string>();

    auto* create = vtape->add_subcommand("create", "Add a blank cartridge NAME to the magazine");
    create->add_option("NAME", *name, "Cartridge name")->required();
    // The range starts at 32768, so a given capacity is never 0, and 0 can mean that the option
    // was left out.
    create->add_option("--capacity", *capacity, "Capacity in bytes (default: the drive's)")
        ->check(CLI::Range(std::int64_t{32768}, std::int64_t{1} << 50));
    Action(
        create, context,
        [name, capacity](VirtualDrive& drive) {
            // Without --capacity the drive gets nullopt and uses its own default.
            drive.CreateCartridge(*name, *capacity > 0 ? std::optional(*capacity) : std::nullopt);
            std::printf("Cartridge %s created in %s\n", name->c_str(), drive.Directory().c_str());
        },
        Touch::Beside, true);

    auto directory = std::make_shared<std::string>();
    auto* init = vtape->add_subcommand("init", "Make a new virtual drive in DIR with a magazine "
                                               "of blank cartridges");
    init->add_option("DIR", *directory, "Directory of the new drive")->required();
    // Does not go through Action: the drive is the DIR argument, not the program's tape path, and
    // an existing drive is an error here, where DriveOf would accept it.
    init->callback([&context, directory] {
        context.makesDrive = true;
        context.action = [directory] {
            VirtualDrive drive(*directory);
            // Must be asked before EnsureCreated, after which a new drive could not be told from
            // an old one.
            if (drive.Exists()) throw RunError("There is already a virtual drive at " + *directory);
            drive.EnsureCreated();
            std::printf("Virtual drive %s created with %zu cartridges\n", directory->c_str(),
                        drive.Cartridges().size());
            return true;
        };
    });

    Action(vtape->add_subcommand("list", "List the cartridges"), context, [](VirtualDrive& drive) {
        std::printf("Virtual drive %s\n", drive.Directory().c_str());
        std::printf("  %-16s %14s %10s  %-9s %s\n", "NAME", "CAPACITY", "BLOCKS", "PROTECTED",
                    "DESCRIPTION");
        for (const auto& c : drive.List()) {
            // The casts make the arguments fit %lld whatever integer type the fields have. Widths
            // only pad, so a name over 16 characters shifts the rest of its row.
            std::printf("%s %-16s %14lld %10lld  %-9s %s\n", c.Loaded ? "*" : " ", c.Name.c_str(),
                        static_cast<long long>(c.Capacity), static_cast<long long>(c.BlocksWritten),
                        c.WriteProtected ? "yes" : "no", DescriptionOf(drive, c).c_str());
        }
        std::printf("(* = in the drive)\n");
    });

    auto* load = vtape->add_subcommand("load", "Put cartridge NAME into the drive");
    load->add_option("NAME", *name, "Cartridge name")->required();
    // Changes what is loaded, so it runs under RunHoldingDrive, as unload and protect do.
    Action(
        load, context,
        [name](VirtualDrive& drive) {
            drive.Load(*name);
            std::printf("Cartridge %s loaded\n", name->c_str());
        },
        Touch::Drive);

    Action(
        vtape->add_subcommand("unload", "Take the cartridge out of the drive"), context,
        [](VirtualDrive& drive) {
            drive.Unload();
            std::printf("Drive is empty\n");
        },
        Touch::Drive);

    auto* protect = vtape->add_subcommand("protect", "Set the write protection of NAME");
    protect->add_option("NAME", *name, "Cartridge name")->required();
    protect->add_option("STATE", *onOff, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    Action(
        protect, context,
        [name, onOff](VirtualDrive& drive) {
            // IsMember has already rejected other words, so anything but "on" is "off" and clears
            // the protection.
            drive.SetCartridgeProtected(*name, *onOff == "on");
            std::printf("Cartridge %s write protection %s\n", name->c_str(), onOff->c_str());
        },
        Touch::Drive);
}

// Runs during static initialisation and enters the whole vtape group through one function.
const bool registered = RegisterCommandGroup(&AddVtapeCommands);

} // namespace
} // namespace reelkeep::cli
