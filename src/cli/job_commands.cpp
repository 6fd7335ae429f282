// "reelkeep job ...": the job file made and changed without the window.
#include "cli/commands.h"
#include "common/errors.h"
#include "common/text_file.h"
#include "disk/disk_list.h"
#include "disk/disk_selection.h"
#include "job/job_file.h"
#include "job/job_lists.h"
#include "job/job_option_keys.h"
#include "job/job_options.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <unistd.h>

namespace reelkeep::cli {
namespace {

struct JobArguments {
    std::string file;
    std::vector<std::string> paths;
    std::string key;
    std::string value;
    bool valueGiven = false;
    bool defaults = false;
};

// The passphrase for `job set FILE Passphrase`: typed without echo at a terminal, else the
// first line of standard input. Never an argument, which other users of the machine can read.
std::optional<std::string> PassphraseFromInput(Program& program) {
    if (::isatty(STDIN_FILENO) != 0) return program.host.AskSecret("Passphrase:");
    std::string line;
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar())
        line += static_cast<char>(c);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Loads an existing job file into the program; a file that is no job file stays untouched.
void LoadExistingJob(Program& program, const std::string& file) {
    if (!FileExists(file)) throw RunError("the job file " + file + " does not exist");
    if (!IsJobFile(file)) throw RunError(file + " is not a job file");
    program.state.JobFileName = file;
    JobLoadingScope loading(program.state);
    LoadJob(program);
}

// A list line for PATH as the directory picker writes it: absolute, a directory ending in /.
std::string ListLine(const std::string& path) {
    std::error_code error;
    std::string line = std::filesystem::absolute(path, error).lexically_normal().string();
    if (error) line = path;
    if (std::filesystem::is_directory(line, error) && line.back() != '/') line += '/';
    return line;
}

// False when a disk line names a disk that can not be chosen (the reason is printed).
bool AddToList(Program& program, JobList list, const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        // "harddisk N" is a whole disk, chosen as the hard-disk dialog chooses it: the disk
        // line alone on the include list, "Append" and "Verify after Backup" off.
        if (const auto number = DiskNumberOfLine(path); number && list == JobList::Include) {
            if (!ConfirmDiskSelection(program, *number)) return false;
            std::printf("Included: %s (the whole disk; Append and Verify after Backup are off)\n",
                        DiskLine(*number).c_str());
            continue;
        }
        const std::string line = ListLine(path);
        std::error_code error;
        if (!std::filesystem::exists(line, error))
            std::fprintf(stderr, "Warning: %s does not exist (yet)\n", line.c_str());
        AppendToList(program.host, program.job, list, line);
        std::printf("%s %s\n", list == JobList::Include ? "Included:" : "Excluded:", line.c_str());
    }
    return true;
}

// Removes the lines naming PATH from both lists. False when a path named no line.
bool RemoveFromLists(Program& program, const std::vector<std::string>& paths) {
    bool allFound = true;
    for (const auto& path : paths) {
        const std::string line = ListLine(path);
        bool found = false;
        for (JobList list : {JobList::Include, JobList::Exclude}) {
            auto lines = ListOf(program.job, list);
            const auto end = std::remove_if(lines.begin(), lines.end(), [&](const std::string& l) {
                return l == path || l == line;
            });
            if (end == lines.end()) continue;
            found = true;
            lines.erase(end, lines.end());
            SetList(program.host, program.job, list, lines);
        }
        if (found) {
            std::printf("Removed: %s\n", line.c_str());
        } else {
            std::fprintf(stderr, "Error: %s is on neither list of the job\n", path.c_str());
            allFound = false;
        }
    }
    return allFound;
}

void ShowJob(Program& program, const std::string& file) {
    JobOptions shown = program.job;
    // The password and the passphrase are not printed, not even sealed.
    shown.EmailPassword.clear();
    shown.EmailPasswordSealed.clear();
    shown.Passphrase.clear();
    shown.PassphraseSealed.clear();
    IniFile ini(file);
    WriteJobDocument(ini, shown);
    if (!program.job.EmailPassword.empty() || !program.job.EmailPasswordSealed.empty())
        ini.WriteString("Email Settings", "Password", "(set)");
    if (!program.job.Passphrase.empty() || !program.job.PassphraseSealed.empty())
        ini.WriteString("Encryption", "Passphrase", "(set)");
    std::printf("%s", ini.Text().c_str());
}

void AddJobCommands(CLI::App& app, Context& context) {
    CLI::App* job = app.add_subcommand(
        "job", "Make, show and change a job file (the \"Backup\" and \"Options\" pages)");
    job->require_subcommand(1);
    auto arguments = std::make_shared<JobArguments>();

    // Each command loads the job, changes it and saves the whole job file, as "Save" does.
    auto command = [&](const std::string& name, const std::string& help, bool withPaths,
                       std::function<bool(Program&)> change) {
        CLI::App* sub = job->add_subcommand(name, help);
        sub->add_option("FILE", arguments->file, "Job file")->required();
        if (withPaths)
            sub->add_option("PATH", arguments->paths, "Files or directories")->required();
        sub->callback([&context, arguments, change] {
            context.withoutDrive = true;
            context.action = [&context, arguments, change] {
                Program& program = *context.program;
                LoadExistingJob(program, arguments->file);
                if (!change(program)) return false;
                SaveJobFile(program.host, program.job, arguments->file);
                return true;
            };
        });
        return sub;
    };

    CLI::App* made = job->add_subcommand(
        "new", "Make a new job file FILE with the new job's values and empty include and "
               "exclude lists");
    made->add_option("FILE", arguments->file, "Job file")->required();
    made->add_flag("--defaults", arguments->defaults,
                   "Include /home/ and /etc/, as a new job of the window does");
    made->callback([&context, arguments] {
        context.withoutDrive = true;
        context.action = [&context, arguments] {
            Program& program = *context.program;
            if (FileExists(arguments->file))
                throw RunError("the job file " + arguments->file + " exists already");
            program.state.JobFileName = arguments->file;
            JobLoadingScope loading(program.state);
            LoadJob(program);
            if (!arguments->defaults) {
                // Only what the user adds is backed up.
                SetList(program.host, program.job, JobList::Include, {});
                SetList(program.host, program.job, JobList::Exclude, {});
                SaveJobFile(program.host, program.job, arguments->file);
            }
            std::printf("Job file %s made\n", arguments->file.c_str());
            return true;
        };
    });

    CLI::App* show = job->add_subcommand("show", "Show the lists and options of FILE");
    show->add_option("FILE", arguments->file, "Job file")->required();
    show->callback([&context, arguments] {
        context.withoutDrive = true;
        context.action = [&context, arguments] {
            LoadExistingJob(*context.program, arguments->file);
            ShowJob(*context.program, arguments->file);
            return true;
        };
    });

    command("add", "Add files or directories to the include list", true,
            [arguments](Program& p) { return AddToList(p, JobList::Include, arguments->paths); });
    command("exclude", "Add files or directories to the exclude list", true,
            [arguments](Program& p) { return AddToList(p, JobList::Exclude, arguments->paths); });
    command("remove", "Remove files or directories from the include and exclude lists", true,
            [arguments](Program& p) { return RemoveFromLists(p, arguments->paths); });
    CLI::App* set = command(
        "set", "Set the option KEY (its name in the job file, e.g. \"Short Protocoll\") to VALUE",
        false, [arguments](Program& p) {
            if (arguments->key == "Passphrase") {
                if (arguments->valueGiven) {
                    std::fprintf(stderr, "Error: a passphrase is never given on the command line, "
                                         "where other users of this machine can read it: leave "
                                         "VALUE out and type it, or give it on standard input.\n");
                    return false;
                }
                const std::optional<std::string> typed = PassphraseFromInput(p);
                if (!typed || typed->empty()) {
                    std::fprintf(stderr, "Error: no passphrase was given.\n");
                    return false;
                }
                arguments->value = *typed;
            } else if (!arguments->valueGiven) {
                std::fprintf(stderr, "Error: VALUE is required for %s.\n", arguments->key.c_str());
                return false;
            }
            const std::string error = SetJobOption(p.job, arguments->key, arguments->value);
            if (!error.empty()) {
                std::fprintf(stderr, "Error: %s\n", error.c_str());
                return false;
            }
            // A passphrase is not shown again: it stands sealed in the job file.
            std::printf("%s = %s\n", arguments->key.c_str(),
                        arguments->key == "Passphrase" ? "(sealed)" : arguments->value.c_str());
            return true;
        });
    set->add_option("KEY", arguments->key, "Job file key")->required();
    set->add_option("VALUE", arguments->value,
                    "New value (none for Passphrase: it is typed, or read from standard input)")
        ->each([arguments](const std::string&) { arguments->valueGiven = true; });
}

const bool registered = RegisterCommandGroup(&AddJobCommands);

} // namespace
} // namespace reelkeep::cli
