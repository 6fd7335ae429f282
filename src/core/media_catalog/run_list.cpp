/*
 * Writes and reads the run list as tab-separated lines, and makes and recognises the names such
 * lists carry. Escaping keeps each path on one line, so the reader can split the file at line
 * feeds first, then at tabs, and undo the escapes last. A malformed file line makes the reader
 * give up the whole list rather than return part of a tree.
 */
#include "media_catalog/run_list.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace reelkeep {
namespace {

constexpr const char* kFirstLine = "reelkeep run list 1";
constexpr const char* kLeafStart = "reelkeep run ";
constexpr const char* kLeafEnd = ".dat";

// The backslash is escaped too, because otherwise the path C:\temp would come back with a tab in
// place of its "\t".
std::string Escaped(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// One pass from the left takes each escape as a pair, so an escaped backslash followed by t stays
// two characters. An unknown escape yields its second character, and a lone backslash at the end
// is kept.
std::string Unescaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string DateText(double date) {
    char text[40];
    // Seventeen significant digits are enough for a double to come back with exactly the same
    // value.
    std::snprintf(text, sizeof text, "%.17g", date);
    return text;
}

bool Number(const std::string& text, std::int64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be a number: empty text, "12x" and values beyond 64 bits all fail.
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::string RunListLeaf(double runDate) {
    // Whole seconds of the run's date keep the names of appended runs apart.
    char text[40];
    // Day 45000.5 gives 3888043200; the format rounds to a whole number and uses no exponent.
    std::snprintf(text, sizeof text, "%.0f", runDate * 86400.0);
    return std::string(kLeafStart) + text + kLeafEnd;
}

bool IsRunListName(const std::string& name) {
    const auto slash = name.find_last_of("/\\");
    const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::string start = kLeafStart;
    const std::string end = kLeafEnd;
    // At least one character must stand between the two fixed ends, but it is not checked to be a
    // digit.
    return leaf.size() > start.size() + end.size() && leaf.compare(0, start.size(), start) == 0 &&
           leaf.compare(leaf.size() - end.size(), end.size(), end) == 0;
}

bool WriteRunList(const std::string& path, const RunList& list) {
    // Binary mode keeps line ends as a bare line feed; a carriage return would make the reader's
    // comparison of the first line fail.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << kFirstLine << '\n'
        << "job\t" << Escaped(list.job) << '\n'
        << "level\t" << LevelName(list.level) << '\n'
        << "run date\t" << DateText(list.runDate) << '\n'
        << "base date\t" << DateText(list.baseDate) << '\n';
    for (const RunList::File& file : list.files)
        out << (file.stored ? 'S' : 'K') << '\t' << file.stamp.size << '\t' << file.stamp.mtime
            << '\t' << file.stamp.ctime << '\t' << DateText(file.setDate) << '\t'
            << Escaped(file.path) << '\n';
    // Flushing first lets a failure to write buffered data show in the result.
    out.flush();
    return static_cast<bool>(out);
}

std::optional<RunList> ReadRunList(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != kFirstLine) return std::nullopt;
    RunList list;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        // Any line without a tab, even a blank one, rejects the list, whereas a line with an
        // unknown key is passed over.
        if (tab == std::string::npos) return std::nullopt;
        const std::string key = line.substr(0, tab);
        const std::string value = line.substr(tab + 1);
        if (key == "job") {
            list.job = Unescaped(value);
        } else if (key == "level") {
            // An unreadable level counts as Full.
            list.level = ParseLevel(value).value_or(BackupLevel::Full);
        } else if (key == "run date") {
            list.runDate = std::strtod(value.c_str(), nullptr);
        } else if (key == "base date") {
            list.baseDate = std::strtod(value.c_str(), nullptr);
        } else if (key == "S" || key == "K") {
            RunList::File file;
            file.stored = key == "S";
            std::istringstream fields(value);
            std::string size, mtime, ctime;
            // Sizes and times are checked strictly, while a date that is no number reads as 0.
            if (!std::getline(fields, size, '\t') || !std::getline(fields, mtime, '\t') ||
                !std::getline(fields, ctime, '\t') || !Number(size, file.stamp.size) ||
                !Number(mtime, file.stamp.mtime) || !Number(ctime, file.stamp.ctime))
                return std::nullopt;
            std::string setDate;
            if (!std::getline(fields, setDate, '\t')) return std::nullopt;
            file.setDate = std::strtod(setDate.c_str(), nullptr);
            std::string rest;
            // The path is the last field, so the rest of the line is taken whole.
            std::getline(fields, rest, '\0');
            file.path = Unescaped(rest);
            list.files.push_back(std::move(file));
        }
    }
    return list;
}

} // namespace reelkeep
