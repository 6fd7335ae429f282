// "reelkeep disk list", "reelkeep disk show DISK" and the disk image restore of
// "reelkeep disk restore --disk DISK" and "reelkeep restore --disk DISK": the hard-disk dialog
// on the terminal. DISK is a disk number or a device path.
#include "cli/disk_commands.h"

#include "disk/disk_list.h"
#include "disk/disk_selection.h"
#include "disk/disk_usage.h"
#include "disk/sysfs_files.h"
#include "restore/restore_run.h"
#include "restore/restore_tree.h"
#include "restore/run_frame.h"
#include "shell/protocol.h"
#include "shell/shown_lists.h"
#include "tape/drive_access.h"
#include "tape/drive_guard.h"
#include "tape/tape_description.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

namespace reelkeep::cli {
namespace {

const char* const kDiskArgumentHelp =
    "Disk number (see \"disk list\") or device path of a whole disk (/dev/sdb, "
    "/dev/disk/by-id/...)";

// The grid as aligned text columns, with the boot-sector serial behind them.
void PrintGrid(const std::vector<PartitionRow>& rows) {
    // The heading is a row like the others, so it counts towards the column widths and a column is
    // never narrower than its title.
    std::vector<std::vector<std::string>> table = {PartitionGridHeader()};
    table.front().push_back("Serial");
    for (const auto& row : rows) {
        table.push_back(row.Cells());
        table.back().push_back(row.Serial);
    }
    // One width per heading cell: a row must not have more cells than the heading, or the loops
    // below would index past the end.
    std::vector<std::size_t> widths(table.front().size(), 0);
    for (const auto& line : table)
        for (std::size_t c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], line[c].size());
    for (const auto& line : table) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            // With a width of 5, the cell "123" gets a pad of two blanks. In column 0 they follow
            // the text; in later columns they stand before it, after the two blanks that separate
            // columns.
            const std::string pad(widths[c] - line[c].size(), ' ');
            // Column 0 reads left to right; numbers line up on the right.
            text += c == 0 ? line[c] + pad : "  " + pad + line[c];
        }
        std::printf("%s\n", text.c_str());
    }
}

// The size of a disk: the kernel's sector count in /sys/block (readable without root), else
// what the device or image file itself says.
std::optional<DiskSize> ListedDiskSize(const std::string& path) {
    const std::string name = BlockNameOfPath(path);
    if (!name.empty()) {
        const std::string sectors = FirstLineOf("/sys/class/block/" + name + "/size");
        // all_of is true for an empty text, so emptiness is tested separately; std::stoull would
        // throw on it. A missing or odd size file thus leads to the fallback below.
        if (!sectors.empty() && std::all_of(sectors.begin(), sectors.end(), ::isdigit)) {
            DiskSize size;
            size.Sectors = std::stoull(sectors);
            // The kernel counts this size in units of 512 bytes whatever the disk's own sector
            // size is: 2048 units are 1,048,576 bytes, also on a disk with 4096-byte sectors.
            size.BytesPerSector = 512;
            return size;
        }
    }
    return ReadDiskSize(path).size;
}

// "/dev/sda1 on /boot" for every member of the disk that is mounted, in mount order.
std::vector<std::string> MountsOf(const DiskMembers& disk) {
    std::vector<std::string> mounts;
    std::FILE* table = std::fopen("/proc/self/mountinfo", "r");
    // Without a readable mount table the list is empty, which the caller shows just like a disk
    // with nothing mounted.
    if (table == nullptr) return mounts;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, table) != nullptr) {
        char device[64] = "";
        char point[4096] = "";
        // Fields three and five of a mountinfo line are the device number as major:minor and the
        // mount point; the starred fields are skipped. The widths 63 and 4095 leave room for the
        // terminating zero in each buffer.
        if (std::sscanf(buffer, "%*s %*s %63s %*s %4095s", device, point) != 2) continue;
        dev_t number = 0;
        if (!ParseDeviceNumber(device, number)) continue;
        // Matching goes by device number, not by name, so partitions and holders among the members
        // are found too. A member mounted at two places gives two entries. The kernel writes
        // blanks in mount points as \040, hence the unescaping.
        for (const auto& member : disk.Members)
            if (member.Device == number)
                mounts.push_back(DevicePathOfName(member.Name) + " on " + UnescapeOctal(point));
    }
    std::fclose(table);
    return mounts;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

bool ListDisks() {
    const auto disks = FindDisks();
    if (disks.empty()) std::printf("No disks found.\n");
    // The position in the list is the disk's number, the same one that "disk show" and "--disk"
    // take, so the order of FindDisks must not be changed here. Disks beyond kMaxDiskNumber are
    // left out.
    for (std::size_t n = 0; n < disks.size() && n <= kMaxDiskNumber; ++n) {
        const DiskView view = ReadDiskView(static_cast<int>(n));
        std::string line = std::to_string(n) + "  " + disks[n];
        if (const auto size = ListedDiskSize(disks[n]))
            line += "  " + CapacityText(ImageGeometryOf(*size));
        const std::string model = DiskModel(disks[n]);
        if (!model.empty()) line += "  " + model;
        const DiskMembers members = MembersOfDisk(disks[n]);
        // The root mark needs a member list read without error; otherwise the reason is printed
        // further down and the mark stays off.
        if (members.Error.empty() && DiskHoldsPath(members, "/")) line += "  [holds /]";
        std::printf("%s\n", line.c_str());
        if (const auto mounts = MountsOf(members); !mounts.empty())
            std::printf("    mounted: %s\n", Joined(mounts).c_str());
        // Holders are the block devices built on top of the disk or its partitions, such as
        // device-mapper volumes.
        std::vector<std::string> holders;
        for (const auto& member : members.Members)
            if (member.Role == DiskMember::Kind::Holder)
                holders.push_back(DevicePathOfName(member.Name));
        if (!holders.empty()) std::printf("    holders: %s\n", Joined(holders).c_str());
        // Errors of one disk are printed under its line and do not end the loop, so the remaining
        // disks are still listed and the command succeeds.
        if (!members.Error.empty()) std::printf("    (%s)\n", members.Error.c_str());
        if (!view.Error.empty()) std::printf("    (partition table: %s)\n", view.Error.c_str());
        for (const auto& row : view.Rows)
            std::printf("    %s  type %u  %u sectors from sector %u\n", row.Label().c_str(),
                        row.Entry.PartType, row.Entry.SecNum, row.Entry.SecOfs);
    }
    return true;
}

bool ShowDisk(int number) {
    const DiskView view = ReadDiskView(number);
    // Without a geometry there is nothing to show. A partition table error comes with a geometry,
    // so it is reported further down, after the panel is printed; both cases give false and with
    // it the failure status.
    if (!view.Geometry) {
        std::fprintf(stderr, "Error: %s\n", view.Error.c_str());
        return false;
    }
    std::printf("Harddisk : %d  (%s)\n", number, view.Path.c_str());
    for (const auto& line : GeometryPanelLines(*view.Geometry))
        std::printf("%s\n", line.c_str());
    std::printf("\n");
    if (!view.Error.empty()) {
        std::fprintf(stderr, "Error: %s\n", view.Error.c_str());
        return false;
    }
    PrintGrid(view.Rows);
    return true;
}

void AddDiskCommands(CLI::App& app, Context& context) {
    CLI::App* disk = app.add_subcommand("disk", "The machine's disks for disk image backups");
    // "reelkeep disk" alone is refused by the parser: exactly one of the subcommands must follow.
    disk->require_subcommand(1);
    disk->add_subcommand("list", "Number, device, size, model, mount points and holders of every "
                                 "disk; [holds /] marks the disk of the root file system")
        ->callback([&context] { context.action = [] { return ListDisks(); }; });
    // The parser fills this string after this function has returned, and the action reads it later
    // still. The shared pointer, copied into both lambdas, keeps it alive until then.
    auto shown = std::make_shared<std::string>();
    CLI::App* show =
        disk->add_subcommand("show", "Geometry and partition table of a disk, as \"Harddisk "
                                     "select\" shows them");
    show->add_option("DISK", *shown, kDiskArgumentHelp)->required();
    // The callback runs during parsing and only stores the action; the disk is looked up when the
    // action runs, after the program has started.
    show->callback([&context, shown] {
        context.action = [&context, shown] {
            const auto number = ResolveDiskArgument(context, *shown);
            return number && ShowDisk(*number);
        };
    });
    auto target = std::make_shared<std::string>();
    CLI::App* restore = disk->add_subcommand(
        "restore", "Write the disk image on the inserted tape onto a disk (as restore --disk)");
    restore->add_option("--disk", *target, kDiskArgumentHelp)->required();
    restore->callback([&context, target] {
        context.action = [&context, target] { return RestoreDiskFromTape(context, *target); };
    });
}

// Initializing this constant registers the commands; its value is not used otherwise.
const bool registered = RegisterCommandGroup(&AddDiskCommands);

} // namespace

std::optional<int> ResolveDiskArgument(Context& context, const std::string& disk) {
    // At most two digits count as a number, so std::stoi can not overflow: "7" and "07" both give
    // 7, while "123" and "-1" fall through to the refusal.
    const bool digits =
        !disk.empty() && disk.size() <= 2 && std::all_of(disk.begin(), disk.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        });
    if (digits) return std::stoi(disk);
    std::string refusal;
    if (disk.starts_with("/")) {
        const DiskLookup found = FindDiskByPath(disk);
        if (found.Number) return found.Number;
        refusal = found.Refusal;
    } else {
        refusal = "\"" + disk + "\" is neither a disk number (0 to " +
                  std::to_string(kMaxDiskNumber) + ") nor a device path.";
    }
    std::fprintf(stderr,
                 "Error: %s Name a whole disk by its number or its device path (see \"reelkeep "
                 "disk list\").\n",
                 refusal.c_str());
    // The action's false would otherwise end with status 1; a disk that can not be resolved counts
    // as a command line error and gives 2.
    context.failureStatus = kExitUsage;
    return std::nullopt;
}

bool RestoreDiskFromTape(Context& context, const std::string& disk) {
    const auto resolved = ResolveDiskArgument(context, disk);
    if (!resolved) return false;
    const int number = *resolved;
    Program& program = *context.program;
    // The log may already hold lines from before this run. Their count is taken first, so that
    // only new ones are printed afterwards: with 12 lines before and 15 after, those at index 12
    // to 14.
    const std::size_t protocolBefore = program.host.Lines(Shown::ProtocolLog).size();
    RestoreOutcome outcome;
    // Set only at the end of the work below. If the work is not started, or returns early because
    // the tape holds no disk image, it stays false and EndRun records the run as stopped.
    bool ran = false;
    RunHoldingDrive(program, "Start Restore", [&] {
        if (OpenTapeDevice(program.state, program.tape)) ReadDriveParameters(program);
        // The description has to be loaded before IsDiskTape looks at the program state, or the
        // answer would not be about the inserted tape.
        LoadTapeDescription(program);
        if (!IsDiskTape(program.state)) {
            ShowErrorBox(program, "The inserted tape holds no disk image.");
            return;
        }
        // The same disk line becomes the only entry of the restore list and the restore target.
        // Both must be set before RestoreSelection, which gets nothing but the program.
        const std::string line = DiskLine(number);
        SetRestoreList(program.host, program.state, {line});
        program.state.DiskRestoreTarget = line;
        outcome = RestoreSelection(program);
        ran = true;
    });
    const auto lines = program.host.Lines(Shown::ProtocolLog);
    for (std::size_t i = protocolBefore; i < lines.size(); ++i)
        std::printf("%s\n", lines[i].c_str());
    EndRun(context, ran, outcome.Summary());
    // True even after a failed run: the outcome recorded by EndRun decides the exit status, not
    // failureStatus.
    return true;
}

} // namespace reelkeep::cli
