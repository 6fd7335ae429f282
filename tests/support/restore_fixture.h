#pragma once

#include "job/job_options.h"
#include "restore/catalog_loading.h"
#include "restore/restore_run.h"
#include "restore/restore_tree.h"
#include "restore/verify_run.h"
#include "restore_tape_writer.h"
#include "text_checks.h"

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace reelkeep::test {

// A source directory with a few files of different shapes, written to tape 1 as one set.
struct RestoreFixture : StreamFixture {
    TempDir source;
    TempDir target;
    TapeSetWriter writer{*this};

    // Relative names and contents of the source files.
    std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", "alpha\n"},
        {"A.txt", "upper case twin\n"},
        {"sub/big.bin", Pattern(3 * 32768 + 123, 3)},
        {"sub/deeper/empty", ""},
        {"exact.bin", Pattern(32768, 4)},
    };
    // Packed on tape as a one-entry zip.
    std::string packedName = "sub/packed.txt";
    std::string packedData = std::string(20000, 'p') + "end";

    explicit RestoreFixture(std::int64_t blocks = 4000) : StreamFixture(blocks) {
        program.job.ShortProtocoll = false;
        program.job.RestorePath = target.path();
        int second = 0;
        for (auto& [name, data] : files)
            MakeSource(name, data, 1700000000 + 1000 * ++second);
        MakeSource(packedName, packedData, 1600000000);
    }

    void MakeSource(const std::string& name, const std::string& data, std::time_t mtime) {
        const std::string path = source / name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFile(path, data);
        const timespec times[2] = {{mtime, 250000000}, {mtime, 250000000}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    // Every source file as one set on the inserted tape.
    void WriteSet() {
        writer.Start();
        for (auto& [name, data] : files)
            writer.AddFile(source / name);
        writer.AddFile(source / packedName, true);
        writer.Finish();
        // The window reads the description of the inserted tape at start.
        program.state.TapeDescription = ReadTapeDescription(program).bytes();
        host.SetLines(Shown::ProtocolLog, {});
    }

    // Where a source file lands under the restore directory.
    std::string Restored(const std::string& name) {
        return target.path() + (source / name).substr(1);
    }
    std::vector<std::string> Texts() const { return host.MessageTexts(); }
    bool Said(const std::string& text) const {
        const auto t = Texts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    // True when a line of the protocol holds `text` somewhere.
    bool ProtocolMentions(const std::string& text) { return AnyLineMentions(Protocol(), text); }
};

inline std::int64_t MtimeNs(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

inline bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace reelkeep::test
