#pragma once

#include "backup/backup_run.h"
#include "job/job_options.h"
#include "restore/catalog_file.h"
#include "shell/program_dir.h"
#include "tape/record_work_copy.h"
#include "tape/tape_state.h"
#include "tape_stream_fixture.h"
#include "text_checks.h"

#include <algorithm>
#include <string>
#include <vector>

namespace reelkeep::test {

// One file record read back from tape, with its data unpacked.
struct StoredRecord {
    std::string name;
    TFileHeader header;
    std::string data;
};

// What a tape set holds from its first data block to the end marker.
struct TapeContents {
    std::vector<StoredRecord> files;     // every record but the catalog
    std::vector<TCatalogRecord> catalog; // the catalog's records
    int catalogRecords = 0;              // how many records were named as the catalog
    TFileHeader catalogHeader;           // the header of the (last) catalog record
    bool endedAtMarker = false;          // the read stopped at the end marker, not at an error
};

// A program with a source tree under "src/" and a virtual drive of `blocks`-block cartridges;
// the include list is the tree, the protocol is long and soft compression is off.
struct BackupFixture : StreamFixture {
    std::string src;

    explicit BackupFixture(std::int64_t blocks = 4000) : StreamFixture(blocks) {
        src = dir / "src/";
        MakeDirectories(src);
        program.job.IncludeList = {src};
        program.job.ExcludeList.clear();
        program.job.ShortProtocoll = false;
        program.job.Softcompression = false;
        program.job.AutostartBackup = false;
        // A test that asks for a tape that never comes ends instead of asking for ever.
        program.tape.Unattended = true;
    }

    // Writes a file below the tree, making its directories.
    std::string Put(const std::string& relative, const std::string& content) {
        const std::string path = src + relative;
        MakeDirectories(path.substr(0, path.rfind('/') + 1));
        WriteFile(path, content);
        return path;
    }

    // Reads the set from tape 1 on, as the restore does.
    TapeContents ReadBack() {
        TapeContents contents;
        program.state.CancelFlag = false; // a cancelled run leaves it set
        drive.Load("tape1");
        ReadDriveParameters(program);
        LoadTapeDescription(program);
        const std::int64_t tapeBytes = program.state.TapeBytes;
        TapeHandle handle = BeginReadFromStart(stream);
        const std::size_t errorsBefore = ErrorBoxes().size();
        for (;;) {
            FileRecordInfo info;
            const std::string name = ReadFileRecord(program, handle, false, true, &info);
            if (name.empty()) break;
            const std::string work = program.state.WorkCopyDir + FilePartOfName(name);
            if (name == program.state.CatalogPath) {
                ++contents.catalogRecords;
                contents.catalogHeader = info.header;
                contents.catalog = ReadCatalogRecords(work);
                continue;
            }
            contents.files.push_back({name, info.header, ReadFile(work)});
        }
        CloseTape(program.clock, handle, 1);
        contents.endedAtMarker = ErrorBoxes().size() == errorsBefore;
        program.state.TapeBytes = tapeBytes;
        return contents;
    }

    // True when one line of the protocol is `line` as a whole.
    bool ProtocolHasLine(const std::string& line) { return HasLine(Protocol(), line); }
    int ProtocolCount(const std::string& prefix) {
        int n = 0;
        for (const auto& line : Protocol())
            n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
};

inline std::vector<std::string> NamesOf(const std::vector<StoredRecord>& files) {
    std::vector<std::string> names;
    for (const auto& f : files)
        names.push_back(f.name);
    return names;
}

// The stream position a catalog record gives, without the checksum word in its reserved field.
inline TTapePosition PlaceOf(const TCatalogRecord& record) {
    TTapePosition place = record.Position;
    place.Reserved = 0;
    return place;
}

inline std::vector<std::string> NamesOf(const std::vector<TCatalogRecord>& records) {
    std::vector<std::string> names;
    for (const auto& r : records)
        names.push_back(r.Name);
    return names;
}

} // namespace reelkeep::test
