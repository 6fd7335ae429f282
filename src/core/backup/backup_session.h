#pragma once

#include "backup/read_ahead_pool.h"
#include "backup/record_trail.h"
#include "media_catalog/run_recorder.h"
#include "packing/soft_compression.h"
#include "packing/stream_packer.h"
#include "restore/catalog_file.h"
#include "shell/program.h"
#include "tape/block_stream.h"
#include "tape/tape_device.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace reelkeep {

// What one backup run carries from file to file: the catalog work file, the threads that read
// ahead and the values the counters show.
struct BackupSession {
    explicit BackupSession(Program& program, bool softcompression)
        : catalog(program), Softcompression(softcompression),
          readAheadWorkers_(program.state.ReadAheadWorkers),
          partLimit_(program.state.RecordPartLimit), packMemory_(program.state.PackMemoryLimit),
          freeSpaceOf_(program.state.FreeSpaceOf) {}

    // The threads that read and pack files ahead of the tape, started when first needed and
    // kept for the run.
    ReadAheadPool& ReadAhead() {
        if (!readAhead_)
            readAhead_ = std::make_unique<ReadAheadPool>(
                ReadAheadThreadCount(readAheadWorkers_, Softcompression));
        return *readAhead_;
    }

    // The most bytes of a file one record holds: a larger file goes to tape as part records.
    // Plain, what the header's 32-bit size holds; packed, less than the packing limit.
    std::uint64_t PartLimit(bool packed) const {
        const std::uint64_t format = packed ? kPackSizeLimit - 1 : 0xFFFFFFFFu;
        return partLimit_ != 0 ? std::min(partLimit_, format) : format;
    }

    // Packs what is too large to pack in memory (and every part of a file stored as parts) on
    // every core, made when first needed and kept for the run.
    StreamPacker& LargeFilePacker(int level, const std::string& workDirectory) {
        if (!largeFilePacker_) {
            largeFilePacker_ = std::make_unique<StreamPacker>(level, workDirectory, packMemory_);
            if (freeSpaceOf_) largeFilePacker_->SetFreeSpaceQuery(freeSpaceOf_);
        }
        return *largeFilePacker_;
    }

    // The level files are packed at: the job's, 0 (stored) when only encryption packs them.
    int PackLevel(int jobLevel) const { return StoreOnly ? 0 : jobLevel; }

    CatalogWriter catalog;
    bool Softcompression;
    // An encrypted backup: every file (and the catalog) is packed, its entry AES-256 encrypted
    // with this passphrase; stored unless soft compression is on as well.
    std::shared_ptr<const std::string> Passphrase;
    bool StoreOnly = false;
    // A stream was begun (new set or append) so the catalog and its end marker may follow.
    bool StreamBegun = false;

    // Shown::SkippedFiles: files excluded plus files whose transfer failed.
    std::int64_t Skipped = 0;
    // Values shown as SourceMegabytes, TapeMegabytes and MegabytesPerSecond (in cents).
    std::int64_t ShownSourceMB = -1;
    std::int64_t ShownTapeMB = -1;
    std::int64_t ShownRateCents = -1;

    // The end of the stream: the record in front of the next one and where the records that
    // may lose bytes to a refused block begin.
    RecordTrail Trail;
    // Records that were whole in the stream until a block the drive refused took them.
    std::int64_t RecordsLost = 0;

    // A file the run made itself (the catalog, a chunk of a disk image), stored next. It has
    // no catalog record, and its header carries its data checksum: nothing but the end marker
    // may follow it.
    struct RunFile {
        std::string path;
        // Of its bytes as its maker wrote them, when it knows (saves reading them for it).
        std::optional<std::uint32_t> crc;
        // Bytes of an open disk sent in place of a file at `path`, as they are read: their
        // checksum goes into the next record's header, which must follow. A read that fails or
        // ends early takes the record out of the stream again (see RunFileReadError).
        struct DiskStretch {
            int fd = -1;
            std::uint64_t offset = 0;
        };
        std::optional<DiskStretch> stretch;
    };
    std::optional<RunFile> NextRunFile;
    // The errno of the read that took the last run file sent from a disk stretch out of the
    // stream; 0 when it went whole.
    int RunFileReadError = 0;

    // The run's part in the media catalog (levels, the run list, its rows); null for a disk
    // image. Records of the catalog work file from CarriedRecords on are this run's.
    std::unique_ptr<RunRecorder> Recorder;
    std::uint64_t CarriedRecords = 0;

  private:
    int readAheadWorkers_;
    std::uint64_t partLimit_;
    std::size_t packMemory_;
    StreamPacker::FreeSpaceQuery freeSpaceOf_;
    std::unique_ptr<StreamPacker> largeFilePacker_;
    std::unique_ptr<ReadAheadPool> readAhead_;
};

} // namespace reelkeep
