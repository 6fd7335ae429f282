/*
 * Keeps an INI document as a list of text lines and answers reads and edits from it. Values are
 * read through a hash map that is built from the lines on demand and marked stale by edits, which
 * change the lines themselves, so comments and layout survive. SectionName and KeyLine decide for
 * both sides what counts as a header or a key. Nothing reaches the disk until Save hands the
 * joined lines to ReplaceFileAtomically.
 */
#include "common/ini_file.h"

#include "common/errors.h"
#include "common/full_io.h"
#include "common/text.h"
#include "common/text_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string LowerName(const std::string& name) {
    return LowerAscii(Trim(name));
}

// The lengths are compared first, which spares the two lowered copies when they differ.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

// The name of a section header line ("[name]"), or false when the line is none.
bool SectionName(const std::string& line, std::string& name) {
    std::string t = Trim(line);
    if (t.empty() || t.front() != '[') return false;
    // Text behind the "]" is dropped, and a header without one takes the rest of the line: "[ Tape
    // ] x" and "[Tape" both give "Tape".
    std::size_t close = t.find(']');
    name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

// Key and raw value of a "key=value" line, or false when the line holds no "=".
bool KeyLine(const std::string& line, std::string& key, std::string& value) {
    // Only the first "=" splits, so "a=b=c" gives the key "a" and the value "b=c". A line such as
    // ";a=1" passes too, with the key ";a", so it does not answer to "a".
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return true;
}

[[noreturn]] void ThrowWriteError(const std::string& path, int error) {
    throw RunError("Cannot create/write file " + path + " (" + SystemErrorText(error) + ")");
}

} // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

IniFile IniFile::Load(const std::string& path) {
    IniFile file(path);
    if (FileExists(path)) file.lines_ = ReadTextLines(path);
    return file;
}

// Scans the lines instead of using the index, because edits need a position and the index holds
// only values.
long IniFile::FindSection(const std::string& section) const {
    const std::string wanted = Trim(section);
    std::string name;
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (SectionName(lines_[i], name) && SameName(name, wanted)) return static_cast<long>(i);
    return -1;
}

// `header` must be a line that FindSection found. The scan ends at the next header, so a key of
// the same name in a later section is not taken for this one.
long IniFile::FindKey(long header, const std::string& key) const {
    const std::string wanted = Trim(key);
    std::string name;
    std::string value;
    for (std::size_t i = static_cast<std::size_t>(header) + 1; i < lines_.size(); ++i) {
        if (SectionName(lines_[i], name)) break;
        if (KeyLine(lines_[i], name, value) && SameName(name, wanted)) return static_cast<long>(i);
    }
    return -1;
}

bool IniFile::SectionExists(const std::string& section) const {
    return FindSection(section) >= 0;
}

// Fills the cache even though it is const, so threads that share one object need a lock around
// reads as well. The reference holds good until the next edit and rebuild.
const std::unordered_map<std::string, std::string>& IniFile::Index() const {
    if (indexed_) return index_;
    index_.clear();
    std::unordered_map<std::string, bool> seen;
    std::string current;
    bool active = false;
    std::string name;
    std::string value;
    for (const auto& line : lines_) {
        if (SectionName(line, name)) {
            current = LowerName(name);
            // The insertion fails for a section name met before, which switches off the keys of
            // the repeated section. Keys ahead of the first header are skipped too, as `active`
            // starts out false.
            active = seen.emplace(current, true).second;
        } else if (active && KeyLine(line, name, value)) {
            // emplace leaves an existing entry alone, so the first of two equal keys wins. The
            // line break between the names keeps section "ab" with key "c" apart from section "a"
            // with key "bc".
            index_.emplace(current + "\n" + LowerName(name), value);
        }
    }
    indexed_ = true;
    return index_;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
    const auto& index = Index();
    auto it = index.find(LowerName(section) + "\n" + LowerName(key));
    if (it == index.end()) return fallback;
    std::string value = it->second;
    // The length check keeps a value that is one lone quote, whose front and back are the same
    // character. Blanks inside the quotes survive, since trimming came before, and the quotes do
    // not count towards the length limit below.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
    return value;
}

// `value` is written only on success. Hexadecimal takes no sign and nothing above INT_MAX:
// "0x7fffffff" passes, "0x80000000" fails. A bare "0x" is too short for that branch and fails in
// the decimal one at the "x".
bool ParseProfileInteger(const std::string& text, int& value) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const std::string lower = LowerAscii(text);
        long long v = 0;
        for (std::size_t i = 2; i < lower.size(); ++i) {
            const char c = lower[i];
            int digit = (c >= '0' && c <= '9')   ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                 : -1;
            if (digit < 0) return false;
            v = v * 16 + digit;
            if (v > INT_MAX) return false;
        }
        value = static_cast<int>(v);
        return true;
    }
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Refuses an empty text and a sign with no digits behind it.
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        // One more than INT_MAX is let through, because "-2147483648" reaches that number before
        // its sign is applied; without the minus the range check below refuses it. Testing after
        // each digit also keeps `v` from overflowing on a long row of digits.
        if (v > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (negative) v = -v;
    if (v > INT_MAX || v < INT_MIN) return false;
    value = static_cast<int>(v);
    return true;
}

int IniFile::ReadInteger(const std::string& section, const std::string& key, int fallback) const {
    int value = fallback;
    return ParseProfileInteger(ReadString(section, key, ""), value) ? value : fallback;
}

// Words such as "yes" or "true" are not numbers and so give `fallback`.
bool IniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const {
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

// The value is stored as given, without quoting, so outer blanks or a pair of outer quotes are
// gone when it is read back.
void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
    indexed_ = false;
    const std::string line = key + "=" + value;
    long header = FindSection(section);
    if (header < 0) {
        lines_.push_back("[" + section + "]");
        lines_.push_back(line);
        return;
    }
    long at = FindKey(header, key);
    if (at >= 0) {
        // The whole line is replaced, so the key takes on the caller's spelling and any blanks
        // around the "=" go.
        lines_[static_cast<std::size_t>(at)] = line;
        return;
    }
    // Behind the section's last non-blank line, so blank lines before the next section stay.
    std::size_t end = static_cast<std::size_t>(header) + 1;
    // With the header at 3, keys at 4 and 5, a blank line at 6 and the next header at 7, this ends
    // up as 6. In a section without lines it stays right behind the header.
    std::size_t insert = end;
    std::string name;
    for (; end < lines_.size() && !SectionName(lines_[end], name); ++end)
        if (!Trim(lines_[end]).empty()) insert = end + 1;
    lines_.insert(lines_.begin() + static_cast<long>(insert), line);
}

void IniFile::WriteStrings(const std::string& section,
                           const std::vector<std::pair<std::string, std::string>>& values) {
    // Returns before the header is added, so an empty list does not create a section.
    if (values.empty()) return;
    indexed_ = false;
    long header = FindSection(section);
    if (header < 0) {
        lines_.push_back("[" + section + "]");
        header = static_cast<long>(lines_.size()) - 1;
    }
    // The section's keys and the place behind its last non-blank line.
    std::unordered_map<std::string, std::size_t> keys;
    std::size_t insert = static_cast<std::size_t>(header) + 1;
    std::string name;
    std::string value;
    for (std::size_t i = insert; i < lines_.size() && !SectionName(lines_[i], name); ++i) {
        // Keeps the first line of a repeated key, the one that reads take their value from.
        if (KeyLine(lines_[i], name, value)) keys.emplace(LowerName(name), i);
        if (!Trim(lines_[i]).empty()) insert = i + 1;
    }
    // New lines are gathered here and inserted together at the end, so the positions in `keys`
    // stay valid throughout. A new key given twice finds its waiting line through `addedKeys`, and
    // the later value replaces the earlier one there.
    std::vector<std::string> added;
    std::unordered_map<std::string, std::size_t> addedKeys;
    for (const auto& [key, text] : values) {
        const std::string line = key + "=" + text;
        const std::string lower = LowerName(key);
        if (auto it = keys.find(lower); it != keys.end())
            lines_[it->second] = line;
        else if (auto at = addedKeys.find(lower); at != addedKeys.end())
            added[at->second] = line;
        else {
            addedKeys.emplace(lower, added.size());
            added.push_back(line);
        }
    }
    lines_.insert(lines_.begin() + static_cast<long>(insert), added.begin(), added.end());
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

std::string IniFile::Text() const {
    std::string text;
    for (const auto& line : lines_) {
        text += line;
        text += '\n';
    }
    return text;
}

void IniFile::Save() const {
    ReplaceFileAtomically(path_, Text());
}

void ReplaceFileAtomically(const std::string& path, const std::string& content) {
    // A link is followed, so the file it names is replaced and the link stays.
    std::string target = path;
    // realpath fails for a file that does not exist yet; the path is then used as it stands.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    // umask tells the old mask only in exchange for a new one, hence the second call to put it
    // back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // mkstemp creates its file as 0600, so the mode has to be set by hand: a mask of 022 gives a
    // new file 0644, and an existing file passes on its own mode.
    mode_t mode = 0666 & ~mask;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        // A rename would replace a read-only file as well; refuse as a direct write would.
        if ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)
            ThrowWriteError(path, EACCES);
        mode = st.st_mode & 07777;
    }
    // In the target's own directory, since a rename cannot cross file systems. mkstemp writes the
    // name it chose over the X's.
    std::string temp = target + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) ThrowWriteError(path, errno);
    int error = WriteAll(fd, reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
    // Synced ahead of the rename, so that after a crash the name does not stand for content that
    // never reached the disk.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // Closed whatever happened before, but the first error is the one reported.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        ThrowWriteError(path, error);
    }
}

} // namespace reelkeep
