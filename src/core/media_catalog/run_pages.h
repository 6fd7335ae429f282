#pragma once

#include "media_catalog/media_catalog.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace reelkeep {

// A run's tree as the media catalog keeps it: its files spread over a power of two of buckets
// by the CRC-32C of their path (its top bits), a bucket of a hundred or two files one page, one
// row. Neither the run nor a lookup sorts anything: a path's bucket is its checksum's.
// A page begins with the count of its files (4 bytes, little-endian) and lists them one after the
// other, each as
//   shared   varint   bytes its path shares with the path before it in the page (0 for the first)
//   length   varint   bytes of the path that follow
//   tail     bytes
//   size     varint
//   mtime    varint   zigzag, nanoseconds
//   ctime    varint   zigzag, nanoseconds after mtime (mostly the same moment)
//   run      varint   the id of the run that stored the version, 0 for this run
//   tape     varint
//   block    varint
//   crc      varint   the record's checksum + 1, 0 when the record carries none
// A row per file would cost a backup a B-tree insert per file; a page costs one per bucket.

// A file as a page takes it; its path stands while the pages are made. A version stored by the
// run being written has run 0 (its id is not known yet).
struct PageFile {
    std::string_view path;
    FileStamp stamp;
    VersionPlace version;
};

struct RunPage {
    std::int64_t bucket = 0;
    std::string bytes;
};
struct RunPages {
    std::int64_t buckets = 1;
    std::vector<RunPage> pages; // the buckets that hold files
};

// The pages of a run's tree of up to `count` files: fileAt(i, file) gives the i-th, false when
// it is none; a path given twice keeps the later one. For a large tree `fileAt` is called from
// two threads at once.
RunPages EncodeRunPages(std::size_t count,
                        const std::function<bool(std::size_t, PageFile&)>& fileAt);
// One page holding `files` (of one bucket, each path once).
std::string EncodeRunPage(const std::vector<TreeFile>& files);
// The files of one page of `run`. Throws RunError when the page is damaged.
std::vector<TreeFile> DecodeRunPage(std::string_view bytes, std::int64_t run);
// The bucket of `path` in a run of `buckets` buckets.
std::int64_t BucketOfPath(std::string_view path, std::int64_t buckets);

} // namespace reelkeep
