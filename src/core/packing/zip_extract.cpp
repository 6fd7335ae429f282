#include "packing/soft_compression.h"

#include "packing/memory_unpacker.h"

#include "common/errors.h"
#include "shell/busy_cursor.h"

#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

constexpr std::size_t kChunkSize = 32768;

void ReportUnpackProblem(Program& program, const std::string& what, const std::string& text) {
    program.host.ShowMessage("Unpacking " + what + " failed: " + text);
}

// Permission bits for an extracted file, as an entry unpacked in memory gets them.
mode_t ExtractedMode(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return UnpackedFileMode(0, 0);
    return UnpackedFileMode(system, attributes);
}

// Writes one entry to a temporary file in the work directory and renames it over `target`.
// Returns the problem's text, empty on success; on failure nothing is left behind.
std::string ExtractEntry(Program& program, zip_t* archive, zip_uint64_t index,
                         const zip_stat_t& stat, const std::string& target) {
    std::string temporary = program.state.WorkDir + ".unpack-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return SystemErrorText(errno);

    std::string problem;
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (entry == nullptr) {
        problem = zip_strerror(archive);
    } else {
        std::array<char, kChunkSize> buffer;
        std::uint64_t total = 0;
        for (std::uint64_t chunk = 1;; ++chunk) {
            const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
            if (got < 0) {
                problem = zip_file_strerror(entry);
                break;
            }
            if (got == 0) break;
            total += static_cast<std::uint64_t>(got);
            if (total >= kPackSizeLimit) {
                problem = "entry too large";
                break;
            }
            for (zip_int64_t done = 0; done < got;) {
                const ssize_t written =
                    ::write(fd, buffer.data() + done, static_cast<std::size_t>(got - done));
                if (written < 0) {
                    if (errno == EINTR) continue;
                    problem = SystemErrorText(errno);
                    break;
                }
                done += written;
            }
            if (!problem.empty()) break;
            if (chunk % 100 == 0) PumpMessages(program, 1);
        }
        // Closing reports a checksum that did not match.
        const int closeError = zip_fclose(entry);
        if (problem.empty() && closeError != 0) {
            zip_error_t error;
            zip_error_init_with_code(&error, closeError);
            problem = zip_error_strerror(&error);
            zip_error_fini(&error);
        }
        if (problem.empty() && (stat.valid & ZIP_STAT_SIZE) && total != stat.size) {
            problem = "size does not match the archive";
        }
    }

    if (problem.empty() && ::fchmod(fd, ExtractedMode(archive, index)) != 0) {
        problem = SystemErrorText(errno);
    }
    if (problem.empty() && (stat.valid & ZIP_STAT_MTIME)) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {stat.mtime, 0}};
        if (::futimens(fd, times) != 0) problem = SystemErrorText(errno);
    }
    if (::close(fd) != 0 && problem.empty()) problem = SystemErrorText(errno);
    // rename replaces a file (or a symbolic link itself) of that name, never writes through it.
    if (problem.empty() && ::rename(temporary.c_str(), target.c_str()) != 0) {
        problem = SystemErrorText(errno);
    }
    if (!problem.empty()) ::unlink(temporary.c_str());
    return problem;
}

} // namespace

std::vector<std::string> ExtractZipWorkFile(Program& program, const std::string& workCopyPath) {
    std::vector<std::string> extracted;
    if (!workCopyPath.empty() && ::unlink(workCopyPath.c_str()) != 0 && errno != ENOENT) {
        ReportUnpackProblem(program, workCopyPath, SystemErrorText(errno));
        return extracted;
    }

    const std::string& zipPath = program.state.ZipPath;
    int openError = 0;
    zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY, &openError);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        ReportUnpackProblem(program, zipPath, zip_error_strerror(&error));
        zip_error_fini(&error);
        return extracted;
    }

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // Names as stored: the bytes the packer took from the file system.
        const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        if (raw == nullptr) {
            ReportUnpackProblem(program, zipPath, zip_strerror(archive));
            continue;
        }
        const std::string name = raw;
        if (!name.empty() && name.back() == '/') continue; // a directory entry holds no data

        // Whatever directory the entry names, the file lands in the work directory.
        const std::string bare = BareFileName(name);
        if (bare.empty() || bare == "." || bare == "..") {
            ReportUnpackProblem(program, "\"" + name + "\"", "not a file name");
            continue;
        }
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0) {
            ReportUnpackProblem(program, bare, zip_strerror(archive));
            continue;
        }
        if ((stat.valid & ZIP_STAT_SIZE) && stat.size >= kPackSizeLimit) {
            ReportUnpackProblem(program, bare, "entry too large");
            continue;
        }
        const std::string problem =
            ExtractEntry(program, archive, index, stat, program.state.WorkCopyDir + bare);
        if (problem.empty()) {
            extracted.push_back(bare);
        } else {
            ReportUnpackProblem(program, bare, problem);
        }
    }
    zip_discard(archive);
    return extracted;
}

} // namespace reelkeep
