#pragma once

#include "backup/read_ahead_pool.h"
#include "restore/catalog_file.h"
#include "shell/program.h"
#include "tape/block_stream.h"
#include "tape/tape_device.h"

#include <cstdint>
#include <memory>

namespace reelkeep {

// What one backup run carries from file to file: the catalog work file, the threads that read
// ahead and the values the counters show.
struct BackupSession {
    explicit BackupSession(Program& program, bool softcompression)
        : catalog(program), Softcompression(softcompression),
          readAheadWorkers_(program.state.ReadAheadWorkers) {}

    // The threads that read and pack files ahead of the tape, started when first needed and
    // kept for the run.
    ReadAheadPool& ReadAhead() {
        if (!readAhead_)
            readAhead_ = std::make_unique<ReadAheadPool>(
                ReadAheadThreadCount(readAheadWorkers_, Softcompression));
        return *readAhead_;
    }

    CatalogWriter catalog;
    bool Softcompression;
    // A stream was begun (new set or append) so the catalog and its end marker may follow.
    bool StreamBegun = false;

    // LEDDisplay8: files excluded plus files whose transfer failed.
    std::int64_t Skipped = 0;
    // Values shown on LEDDisplay1 (MB), LEDDisplay2 (CMB) and LEDDisplay9 (MB/s, in cents).
    std::int64_t ShownSourceMB = -1;
    std::int64_t ShownTapeMB = -1;
    std::int64_t ShownRateCents = -1;

    // Where the record being written began, to put the stream back there when the drive
    // refuses one of its blocks.
    StreamMark RecordStart;

  private:
    int readAheadWorkers_;
    std::unique_ptr<ReadAheadPool> readAhead_;
};

} // namespace reelkeep
