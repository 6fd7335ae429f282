#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace reelkeep {

// A file in the profile (INI) syntax, held in memory between Load and Save.
//
// Reading: section and key names match without regard to letter case and with surrounding
// blanks ignored; a value is the text after the first "=", trimmed, with one pair of matching
// quotes (single or double) removed, cut to 2047 characters. The first matching section and
// key win. Lines that are neither a section nor hold "=" (comments, blanks) are kept as they
// are and never read. LF and CR LF line ends are both accepted.
//
// Writing: an existing key is replaced in place; a new key is appended at the end of its
// section; a new section is appended at the end of the file. Save writes LF line ends, to a
// temporary file beside the target that is then renamed over it, so the file on disk is
// always either the old or the new one.
class IniFile {
  public:
    static constexpr std::size_t kMaxValueLength = 2047;

    // An empty document that Save will write to `path`.
    explicit IniFile(std::string path);
    // The document in `path`; a missing file gives an empty document. Throws RunError when
    // the file exists but cannot be read.
    static IniFile Load(const std::string& path);

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& fallback) const;
    // Decimal, or hexadecimal after "0x"/"0X" when the value is longer than two characters;
    // a missing, non-numeric or out-of-range value gives `fallback`.
    int ReadInteger(const std::string& section, const std::string& key, int fallback) const;
    // Read as an integer: anything but 0 is true.
    bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;
    bool SectionExists(const std::string& section) const;

    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);
    // Writes many keys of one section as WriteString does, one after the other, in one pass
    // over the document (long lists stay fast).
    void WriteStrings(const std::string& section,
                      const std::vector<std::pair<std::string, std::string>>& values);

    // Writes the whole document. Throws RunError naming the file when it cannot be written
    // (a missing directory, a read-only file); the file on disk is then unchanged.
    void Save() const;

    const std::string& Path() const { return path_; }
    // The document as Save writes it.
    std::string Text() const;

  private:
    // Index of the section's header line, or -1.
    long FindSection(const std::string& section) const;
    // Index of the key's line inside the section starting at `header`, or -1.
    long FindKey(long header, const std::string& key) const;

    // Raw values by lower-case "section\nkey", first section and first key winning; built
    // on the first read after a change.
    const std::unordered_map<std::string, std::string>& Index() const;

    std::string path_;
    std::vector<std::string> lines_;
    mutable std::unordered_map<std::string, std::string> index_;
    mutable bool indexed_ = false;
};

// Parses a whole number as the profile reader does ("0x" hexadecimal included); false when
// the text is not one.
bool ParseProfileInteger(const std::string& text, int& value);

// Replaces `path` with `content` through a temporary file and a rename. Throws RunError
// "Cannot create/write file <path>" with the system's reason when it cannot.
void ReplaceFileAtomically(const std::string& path, const std::string& content);

} // namespace reelkeep
