#pragma once

#include "common/date_time.h"
#include "packing/soft_compression.h"
#include "restore/catalog_file.h"
#include "restore/end_marker.h"
#include "tape/tape_state.h"
#include "tape_stream_fixture.h"

#include <string>
#include <sys/stat.h>

namespace reelkeep::test {

// Writes a tape set the way a backup does: file records (header, then the data in pieces),
// a catalog record per file, the catalog as the last record and the end marker behind it.
class TapeSetWriter {
  public:
    explicit TapeSetWriter(StreamFixture& f) : f_(f), catalog_(f.program) {}

    void Start(double date = 46000.75) {
        handle_ = f_.StartSet(date);
        catalog_.CreateEmpty();
    }

    // A record named `name` holding `data`.
    void AddRecord(const std::string& name, const std::string& data, double date = 46001.5,
                   bool packed = false) {
        TFileHeader header;
        header.Name = name;
        header.DataSize = static_cast<std::uint32_t>(data.size());
        header.FileDate = date;
        header.Packed = packed;
        header.WriteExtension = withChecksums;
        WriteRecordBytes(f_.stream, handle_, header, data);
        catalog_.WriteCatalogRecord(header);
    }

    // A file on disk stored under its own path, with its modification time; packed as a
    // one-entry zip when `pack`.
    void AddFile(const std::string& path, bool pack = false) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        const double date = DateTimeFromUnix(std::chrono::system_clock::time_point(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec) / 1000000 * 1000000));
        if (pack && PackFile(f_.program.host, f_.program.state, path, 6)) {
            AddRecord(path, ReadFile(f_.program.state.ZipPath), date, true);
            return;
        }
        AddRecord(path, ReadFile(path), date);
    }

    // The catalog as the last record, then the end marker.
    void Finish() {
        catalog_.Close();
        const TTapePosition at = f_.program.tape.StreamPosition;
        AddRecord(f_.program.state.CatalogPath, ReadFile(f_.program.state.CatalogPath));
        WriteEndMarker(f_.program, handle_, at);
        handle_.reset();
    }

    TapeHandle& handle() { return handle_; }

    // False: headers without the checksum extension, as older writers and Windows write them.
    bool withChecksums = true;

  private:
    StreamFixture& f_;
    CatalogWriter catalog_;
    TapeHandle handle_;
};

} // namespace reelkeep::test
