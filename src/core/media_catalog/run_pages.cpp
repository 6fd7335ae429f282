#include "media_catalog/run_pages.h"

#include "common/crc32c.h"
#include "common/errors.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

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

void PutVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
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
void AppendFile(std::string& page, std::string_view& before, const PageFile& file,
                std::int64_t run) {
    std::size_t shared = 0;
    const std::size_t most = std::min(before.size(), file.path.size());
    while (shared < most && before[shared] == file.path[shared])
        ++shared;
    PutVarint(page, shared);
    PutVarint(page, file.path.size() - shared);
    page.append(file.path.substr(shared));
    PutVarint(page, static_cast<std::uint64_t>(file.stamp.size));
    PutVarint(page, Zigzag(file.stamp.mtime));
    PutVarint(page, Zigzag(Difference(file.stamp.ctime, file.stamp.mtime)));
    PutVarint(page, file.version.run == 0 ? 0 : Zigzag(run - file.version.run));
    PutVarint(page, static_cast<std::uint64_t>(file.version.tape));
    PutVarint(page, static_cast<std::uint64_t>(file.version.block));
    PutVarint(page, file.version.crc ? std::uint64_t{*file.version.crc} + 1 : 0);
    before = file.path;
}

} // namespace

std::int64_t BucketOfPath(std::string_view path, std::int64_t buckets) {
    const std::uint32_t crc = Crc32c(0, path.data(), path.size());
    const int bits = std::countr_zero(static_cast<std::uint64_t>(buckets));
    return bits == 0 ? 0 : static_cast<std::int64_t>(crc >> (32 - bits));
}

std::string EncodeRunPage(const std::vector<TreeFile>& files, std::int64_t run) {
    std::string page(kCountBytes, '\0');
    PutCount(page, files.size());
    std::string_view before;
    for (const TreeFile& file : files)
        AppendFile(page, before, {file.path, file.stamp, file.version}, run);
    return page;
}

RunPages EncodeRunPages(std::size_t count, const std::function<PageFile(std::size_t)>& fileAt,
                        std::int64_t run) {
    if (count > 0xFFFFFFFF) throw RunError("The media catalog cannot hold a run of so many files");
    int bits = 0;
    while (bits < 24 && (count >> bits) > kFilesPerPage)
        ++bits;
    struct Bucket {
        std::string body;
        std::string_view before;
        std::vector<std::uint64_t> keys; // each file's checksum above its number
    };
    std::vector<Bucket> buckets(std::size_t{1} << bits);
    const auto bucketOf = [bits](std::uint32_t crc) {
        return bits == 0 ? std::size_t{0} : std::size_t{crc >> (32 - bits)};
    };
    const auto begin = [&](Bucket& bucket) {
        bucket.body.clear();
        // Room for its files at a typical size, behind the count filled in at the end.
        bucket.body.reserve(kCountBytes + ((count >> bits) + 16) * 64);
        bucket.body.resize(kCountBytes);
        bucket.before = {};
    };
    // A path given twice has one checksum: only its last file stays in its bucket.
    const auto removeRepeats = [&](Bucket& bucket) {
        std::sort(bucket.keys.begin(), bucket.keys.end());
        std::vector<std::uint64_t> kept;
        bool repeated = false;
        for (std::size_t k = 0; k < bucket.keys.size(); ++k) {
            const auto index = static_cast<std::size_t>(bucket.keys[k] & 0xFFFFFFFF);
            bool later = false;
            for (std::size_t next = k + 1; !later && next < bucket.keys.size() &&
                                           bucket.keys[next] >> 32 == bucket.keys[k] >> 32;
                 ++next)
                later = fileAt(static_cast<std::size_t>(bucket.keys[next] & 0xFFFFFFFF)).path ==
                        fileAt(index).path;
            repeated = repeated || later;
            if (!later) kept.push_back(index);
        }
        if (!repeated) return;
        std::sort(kept.begin(), kept.end());
        begin(bucket);
        for (const std::uint64_t index : kept)
            AppendFile(bucket.body, bucket.before, fileAt(static_cast<std::size_t>(index)), run);
        bucket.keys.assign(kept.size(), 0);
    };
    // The files in their order, each appended to its bucket's page where that is one of
    // [from, to).
    const auto fill = [&](std::size_t from, std::size_t to) {
        for (std::size_t b = from; b < to; ++b) {
            begin(buckets[b]);
            buckets[b].keys.reserve((count >> bits) + 16);
        }
        for (std::size_t i = 0; i < count; ++i) {
            const PageFile file = fileAt(i);
            const std::uint32_t crc = Crc32c(0, file.path.data(), file.path.size());
            const std::size_t in = bucketOf(crc);
            if (in < from || in >= to) continue;
            Bucket& bucket = buckets[in];
            AppendFile(bucket.body, bucket.before, file, run);
            bucket.keys.push_back(std::uint64_t{crc} << 32 | i);
        }
        for (std::size_t b = from; b < to; ++b)
            removeRepeats(buckets[b]);
    };
    // A large tree is made by two threads, each for half of the buckets: the run waits for it.
    const std::size_t half = buckets.size() / 2;
    std::exception_ptr otherFailed;
    std::optional<std::thread> other;
    if (count >= kTwoThreadsFrom) {
        try {
            other.emplace([&] {
                try {
                    fill(half, buckets.size());
                } catch (...) {
                    otherFailed = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No second thread: this one makes all of it.
        }
    }
    std::exception_ptr failed;
    try {
        fill(0, other ? half : buckets.size());
    } catch (...) {
        failed = std::current_exception();
    }
    if (other) other->join();
    if (failed) std::rethrow_exception(failed);
    if (otherFailed) std::rethrow_exception(otherFailed);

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
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < kCountBytes; ++i)
        count |= std::uint64_t{static_cast<std::uint8_t>(in.Bytes(1)[0])} << (8 * i);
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
        file.version.run = run - Unzigzag(in.Varint());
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
