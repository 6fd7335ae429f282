#include "media_catalog/run_pages.h"

#include "common/crc32c.h"
#include "common/errors.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace reelkeep {
namespace {

// Buckets are added until each holds about this many files at most.
constexpr std::size_t kFilesPerPage = 192;
// Trees of this many files are made by two threads.
constexpr std::size_t kTwoThreadsFrom = 20000;

// A page's count of files, in its first bytes (little-endian).
constexpr std::size_t kCountBytes = 4;

void PutCount(std::string& page, std::uint64_t count) {
    for (std::size_t i = 0; i < kCountBytes; ++i)
        page[i] = static_cast<char>(count >> (8 * i));
}

// Writes `value` at `at` (at most ten bytes) and moves `at` behind it.
void PutVarint(char*& at, std::uint64_t value) {
    while (value >= 0x80) {
        *at++ = static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    *at++ = static_cast<char>(value);
}

std::uint64_t Zigzag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

// a - b and a + b wrapping around, as any pair of stamps is written and read back.
std::int64_t Difference(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t Sum(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::int64_t Unzigzag(std::uint64_t value) {
    return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

[[noreturn]] void PageDamaged() {
    throw RunError("The media catalog is damaged: a page of a run's files breaks off");
}

class PageReader {
  public:
    explicit PageReader(std::string_view bytes) : bytes_(bytes) {}
    bool AtEnd() const { return at_ == bytes_.size(); }
    std::uint64_t Varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ == bytes_.size()) PageDamaged();
            const auto byte = static_cast<std::uint8_t>(bytes_[at_++]);
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        PageDamaged();
    }
    std::string_view Bytes(std::uint64_t count) {
        if (count > bytes_.size() - at_) PageDamaged();
        const std::string_view part = bytes_.substr(at_, count);
        at_ += count;
        return part;
    }

  private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// Appends `file` to a page whose last path is `before`, and makes it the last.
void AppendFile(std::string& page, std::string_view& before, const PageFile& file) {
    std::size_t shared = 0;
    const std::size_t most = std::min(before.size(), file.path.size());
    while (shared < most && before[shared] == file.path[shared])
        ++shared;
    char head[20];
    char* at = head;
    PutVarint(at, shared);
    PutVarint(at, file.path.size() - shared);
    page.append(head, static_cast<std::size_t>(at - head));
    page.append(file.path.substr(shared));
    char numbers[70];
    at = numbers;
    PutVarint(at, static_cast<std::uint64_t>(file.stamp.size));
    PutVarint(at, Zigzag(file.stamp.mtime));
    PutVarint(at, Zigzag(Difference(file.stamp.ctime, file.stamp.mtime)));
    PutVarint(at, static_cast<std::uint64_t>(file.version.run));
    PutVarint(at, static_cast<std::uint64_t>(file.version.tape));
    PutVarint(at, static_cast<std::uint64_t>(file.version.block));
    PutVarint(at, file.version.crc ? std::uint64_t{*file.version.crc} + 1 : 0);
    page.append(numbers, static_cast<std::size_t>(at - numbers));
    before = file.path;
}

enum class Half { All, First, Second };

// Runs work(First) here and work(Second) on a second thread meanwhile where `two` and a thread
// can be had, else work(All). Throws what either threw.
void InHalves(bool two, const std::function<void(Half)>& work) {
    std::exception_ptr otherFailed;
    std::optional<std::thread> other;
    if (two) {
        try {
            other.emplace([&] {
                try {
                    work(Half::Second);
                } catch (...) {
                    otherFailed = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No second thread: this one does all of it.
        }
    }
    std::exception_ptr failed;
    try {
        work(other ? Half::First : Half::All);
    } catch (...) {
        failed = std::current_exception();
    }
    if (other) other->join();
    if (failed) std::rethrow_exception(failed);
    if (otherFailed) std::rethrow_exception(otherFailed);
}

// The part of [0, size) that `half` covers.
std::pair<std::size_t, std::size_t> RangeOf(Half half, std::size_t size) {
    switch (half) {
    case Half::First:
        return {0, size / 2};
    case Half::Second:
        return {size / 2, size};
    default:
        return {0, size};
    }
}

// The bucket of a path whose CRC-32C is `crc`, of 2^bits buckets: the checksum's top bits.
std::size_t BucketOfChecksum(std::uint32_t crc, int bits) {
    return bits == 0 ? 0 : std::size_t{crc >> (32 - bits)};
}

} // namespace

std::int64_t BucketOfPath(std::string_view path, std::int64_t buckets) {
    return static_cast<std::int64_t>(
        BucketOfChecksum(Crc32c(0, path.data(), path.size()),
                         std::countr_zero(static_cast<std::uint64_t>(buckets))));
}

std::string EncodeRunPage(const std::vector<TreeFile>& files) {
    std::string page(kCountBytes, '\0');
    PutCount(page, files.size());
    std::string_view before;
    for (const TreeFile& file : files)
        AppendFile(page, before, {file.path, file.stamp, file.version});
    return page;
}

RunPages EncodeRunPages(std::size_t count,
                        const std::function<bool(std::size_t, PageFile&)>& fileAt) {
    if (count > 0xFFFFFFFF) throw RunError("The media catalog cannot hold a run of so many files");
    // Each file's checksum, or none where it is no file of the tree.
    std::vector<std::uint32_t> crcs(count);
    std::vector<std::uint8_t> present(count);
    const bool two = count >= kTwoThreadsFrom;
    InHalves(two, [&](Half half) {
        const auto [from, to] = RangeOf(half, count);
        PageFile file;
        for (std::size_t i = from; i < to; ++i) {
            present[i] = fileAt(i, file) ? 1 : 0;
            if (present[i]) crcs[i] = Crc32c(0, file.path.data(), file.path.size());
        }
    });
    std::size_t files = 0;
    for (const std::uint8_t one : present)
        files += one;
    int bits = 0;
    while (bits < 24 && (files >> bits) > kFilesPerPage)
        ++bits;

    struct Bucket {
        std::string body;
        std::string_view before;
        std::vector<std::uint64_t> keys; // each file's checksum above its number
    };
    std::vector<Bucket> buckets(std::size_t{1} << bits);
    const auto begin = [&](Bucket& bucket) {
        bucket.body.clear();
        bucket.body.resize(kCountBytes); // the count, filled in at the end
        bucket.before = {};
    };
    // The room is taken here, before a second thread comes: the memory the run freed is this
    // thread's to take again, where a new thread would take fresh pages for all of it.
    for (Bucket& bucket : buckets) {
        bucket.body.reserve(kCountBytes + ((files >> bits) + 16) * 64);
        begin(bucket);
        bucket.keys.reserve((files >> bits) + 16);
    }
    // A path given twice has one checksum: only its last file stays in its bucket.
    const auto removeRepeats = [&](Bucket& bucket) {
        std::sort(bucket.keys.begin(), bucket.keys.end());
        const auto pathOf = [&](std::uint64_t key) {
            PageFile file;
            fileAt(static_cast<std::size_t>(key & 0xFFFFFFFF), file);
            return file.path;
        };
        std::vector<std::uint64_t> replaced;
        for (std::size_t k = 0; k + 1 < bucket.keys.size(); ++k)
            for (std::size_t next = k + 1;
                 next < bucket.keys.size() && bucket.keys[next] >> 32 == bucket.keys[k] >> 32;
                 ++next)
                if (pathOf(bucket.keys[next]) == pathOf(bucket.keys[k])) {
                    replaced.push_back(bucket.keys[k] & 0xFFFFFFFF);
                    break;
                }
        if (replaced.empty()) return;
        std::vector<std::uint64_t> kept;
        for (const std::uint64_t key : bucket.keys)
            if (std::find(replaced.begin(), replaced.end(), key & 0xFFFFFFFF) == replaced.end())
                kept.push_back(key & 0xFFFFFFFF);
        std::sort(kept.begin(), kept.end());
        begin(bucket);
        PageFile file;
        for (const std::uint64_t index : kept) {
            fileAt(static_cast<std::size_t>(index), file);
            AppendFile(bucket.body, bucket.before, file);
        }
        bucket.keys.assign(kept.size(), 0);
    };
    // The files in their order, each appended to its bucket's page; a large tree by two
    // threads, each for half of the files, then of the buckets: the run waits for it.
    InHalves(two, [&](Half half) {
        const auto [from, to] = RangeOf(half, buckets.size());
        PageFile file;
        for (std::size_t i = 0; i < count; ++i) {
            if (!present[i]) continue;
            const std::size_t in = BucketOfChecksum(crcs[i], bits);
            if (in < from || in >= to) continue;
            Bucket& bucket = buckets[in];
            fileAt(i, file);
            AppendFile(bucket.body, bucket.before, file);
            bucket.keys.push_back(std::uint64_t{crcs[i]} << 32 | i);
        }
        for (std::size_t b = from; b < to; ++b)
            removeRepeats(buckets[b]);
    });

    RunPages out;
    out.buckets = std::int64_t{1} << bits;
    for (std::size_t b = 0; b < buckets.size(); ++b) {
        if (buckets[b].keys.empty()) continue;
        PutCount(buckets[b].body, buckets[b].keys.size());
        out.pages.push_back({static_cast<std::int64_t>(b), std::move(buckets[b].body)});
    }
    return out;
}

std::vector<TreeFile> DecodeRunPage(std::string_view bytes, std::int64_t run) {
    PageReader in(bytes);
    const std::string_view countBytes = in.Bytes(kCountBytes);
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < kCountBytes; ++i)
        count |= std::uint64_t{static_cast<std::uint8_t>(countBytes[i])} << (8 * i);
    // Each file takes nine bytes at least: a count beyond that is damage, not a size to reserve.
    if (count > bytes.size() / 9) PageDamaged();
    std::vector<TreeFile> files;
    files.reserve(count);
    std::string path;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t shared = in.Varint();
        if (shared > path.size()) PageDamaged();
        path.resize(shared);
        path.append(in.Bytes(in.Varint()));
        TreeFile file;
        file.path = path;
        file.stamp.size = static_cast<std::int64_t>(in.Varint());
        file.stamp.mtime = Unzigzag(in.Varint());
        file.stamp.ctime = Sum(file.stamp.mtime, Unzigzag(in.Varint()));
        const std::uint64_t stored = in.Varint();
        file.version.run = stored == 0 ? run : static_cast<std::int64_t>(stored);
        file.version.tape = static_cast<int>(in.Varint());
        file.version.block = static_cast<std::int64_t>(in.Varint());
        if (const std::uint64_t crc = in.Varint(); crc != 0)
            file.version.crc = static_cast<std::uint32_t>(crc - 1);
        files.push_back(std::move(file));
    }
    if (!in.AtEnd()) PageDamaged();
    return files;
}

} // namespace reelkeep
