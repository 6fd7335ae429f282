// Packs one large file with the stream packer as a backup would, in stretches of up to
// 1,999,000,000 bytes, spooling beyond MEMORY_MB in WORK_DIR, and streams each zip to
// /dev/null as it would go to tape:
//   reelkeep_large_file_bench FILE LEVEL WORK_DIR [MEMORY_MB]
// Prints the zip bytes and the time of the packing and of the streaming.
#include "bench_support.h"
#include "common/file_descriptor.h"
#include "packing/stream_packer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace reelkeep;

namespace {

constexpr std::uint64_t kStretch = 1999000000;

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FILE LEVEL WORK_DIR [MEMORY_MB]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int level = std::atoi(argv[2]);
    const std::size_t memory =
        argc > 4 ? static_cast<std::size_t>(std::atoll(argv[4])) * kMebibyte : kStreamPackMemory;
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const FileDescriptor sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || sink.get() < 0 || ::fstat(file.get(), &st) != 0) {
        std::perror(path.c_str());
        return 1;
    }
    StreamPacker packer(level, argv[3], memory);
    std::vector<std::uint8_t> piece(32 * 32768);
    std::uint64_t zipBytes = 0;
    double packing = 0, streaming = 0;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    for (std::uint64_t offset = 0; offset < size; offset += kStretch) {
        const auto length = static_cast<std::uint32_t>(std::min(kStretch, size - offset));
        StreamPackOutcome outcome;
        packing += bench::Seconds([&] {
            outcome = packer.Pack(file.get(), path, st.st_mode, st.st_mtime, offset, length,
                                  [] { return true; });
        });
        if (outcome.result != StreamPackResult::Packed) {
            std::fprintf(stderr, "not packed (%d): %s\n", static_cast<int>(outcome.result),
                         outcome.message.c_str());
            return 1;
        }
        bool failed = false;
        streaming += bench::Seconds([&] {
            for (ssize_t got; (got = packer.ReadZip(piece.data(), piece.size())) != 0;) {
                if (got < 0 ||
                    ::write(sink.get(), piece.data(), static_cast<std::size_t>(got)) != got) {
                    failed = true;
                    return;
                }
            }
        });
        if (failed) {
            std::perror("streaming the zip");
            return 1;
        }
        zipBytes += packer.ZipSize();
    }
    std::printf("%llu %.3f %.3f\n", static_cast<unsigned long long>(zipBytes), packing, streaming);
    return 0;
}
