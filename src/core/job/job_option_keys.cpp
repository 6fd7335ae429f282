#include "job/job_option_keys.h"

#include "common/ini_file.h"
#include "common/name_code_page.h"
#include "job/job_file.h"
#include "job/job_options.h"

#include <charconv>
#include <optional>

namespace reelkeep {
namespace {

struct NumberRange {
    const char* key;
    int low;
    int high;
};

// Keys of spin edits and radio groups; every other key of these sections is a check box.
constexpr NumberRange kNumberKeys[] = {{"Hour", 0, 23},
                                       {"Minute", 0, 59},
                                       {"Faktor", 1, 9},
                                       {"Restore Options", 0, 2},
                                       {"Keep sets for days", 0, kMaxKeepSetsForDays}};
// Sections whose keys are all check boxes or numbers (the others hold texts).
constexpr const char* kNumberSections[] = {"Backup_Time", "Backup_Day", "Compressions"};
// Check boxes of the "Options" and "Email Settings" sections; their other keys hold texts.
constexpr const char* kOptionCheckBoxes[] = {"Short Protocoll",
                                             "Append",
                                             "Autostart Backup",
                                             "Begin Backup at start",
                                             "Verify after Backup",
                                             "Eject Tape after Backup",
                                             "Send Protocoll Email after Backup",
                                             "Exit Reelkeep Backup",
                                             "Allow plain login",
                                             "Encrypt"};

constexpr const char* kOptionSections[] = {"Backup_Time",    "Backup_Day",     "Options",
                                           "Compressions",   "Proxy Settings", "Restore Settings",
                                           "Email Settings", "Encryption"};

// The section that holds `key` in a job file, or empty.
std::string SectionOf(const JobOptions& job, const std::string& key) {
    IniFile ini("");
    WriteJobOptions(ini, job);
    static const std::string kMissing = std::string(1, '\x01');
    for (const char* section : kOptionSections)
        if (ini.ReadString(section, key, kMissing) != kMissing) return section;
    return "";
}

// The range of a number key, or nothing for a text key.
std::optional<std::pair<int, int>> RangeOf(const std::string& section, const std::string& key) {
    for (const auto& number : kNumberKeys)
        if (key == number.key) return std::pair{number.low, number.high};
    for (const char* checkBox : kOptionCheckBoxes)
        if (key == checkBox) return std::pair{0, 1};
    for (const char* numbers : kNumberSections)
        if (section == numbers) return std::pair{0, 1};
    return std::nullopt;
}

} // namespace

std::string SetJobOption(JobOptions& job, const std::string& key, const std::string& value) {
    const std::string section = SectionOf(job, key);
    if (section.empty()) return "\"" + key + "\" is not an option of a job file";
    if (key == "Password") {
        // Stored sealed; the value given is the password itself.
        job.EmailPassword = value;
        job.EmailPasswordSealed.clear();
        return "";
    }
    if (key == "Passphrase") {
        job.Passphrase = value;
        job.PassphraseSealed.clear();
        return "";
    }
    if (key == "Name Code Page" && !NameCodePageCharset(value))
        return "\"Name Code Page\" takes a code page such as cp1252, cp1250, cp850, cp437 or "
               "latin-1, not \"" +
               value + "\"";
    if (key == "Backup Level" && value != "Full" && value != "Differential" &&
        value != "Incremental")
        return "\"Backup Level\" takes Full, Differential or Incremental, not \"" + value + "\"";
    if (const auto range = RangeOf(section, key)) {
        int number = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), number);
        if (error != std::errc() || end != value.data() + value.size() || number < range->first ||
            number > range->second)
            return "\"" + key + "\" takes a whole number from " + std::to_string(range->first) +
                   " to " + std::to_string(range->second) + ", not \"" + value + "\"";
    }
    IniFile ini("");
    WriteJobOptions(ini, job);
    ini.WriteString(section, key, value);
    ReadJobOptions(ini, job);
    return "";
}

} // namespace reelkeep
