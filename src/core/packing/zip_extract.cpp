/*
 * Unpacks the one file of the zip at the program state's ZipPath to a work copy. The old copy is
 * removed first, then ExtractEncryptedZipFile gets its try, and only when it returns no value does
 * libzip open the archive. The entry found is streamed into a temporary file that is renamed to
 * the target once its data, mode and time are in place. Problems travel as text, empty meaning
 * success, and ExtractZipWorkFile shows them to the user.
 */
#include "packing/soft_compression.h"

#include "packing/memory_unpacker.h"
#include "packing/zip_file_decryption.h"

#include "common/errors.h"
#include "common/full_io.h"
#include "shell/busy_cursor.h"

#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

constexpr std::size_t kChunkSize = 32768;

void ReportUnpackProblem(Host& host, const std::string& what, const std::string& text) {
    host.ShowMessage("Unpacking " + what + " failed: " + text);
}

// Permission bits for an extracted file, as an entry unpacked in memory gets them.
mode_t ExtractedMode(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Without readable attributes the mode is the one UnpackedFileMode gives for zeros.
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return UnpackedFileMode(0, 0);
    return UnpackedFileMode(system, attributes);
}

// Writes one entry to a temporary file in the work directory and renames it over `target`.
// Returns the problem's text, empty on success; on failure nothing is left behind.
std::string ExtractEntry(Host& host, ProgramState& state, zip_t* archive, zip_uint64_t index,
                         const zip_stat_t& stat, const std::string& target) {
    // No separator is added, so WorkDir has to end in a slash. The target must be on the same file
    // system, or the rename below fails.
    std::string temporary = state.WorkDir + ".unpack-XXXXXX";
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
            // Counts the bytes really unpacked, as the archive may state no size or a wrong one.
            // The check comes before the write, so the file never reaches the limit.
            if (total >= kPackSizeLimit) {
                problem = "entry too large";
                break;
            }
            if (const int error = WriteAll(fd, reinterpret_cast<const std::uint8_t*>(buffer.data()),
                                           static_cast<std::size_t>(got));
                error != 0) {
                problem = SystemErrorText(error);
                break;
            }
            // With full buffers this is every 100 * 32768 = 3,276,800 bytes.
            if (chunk % 100 == 0) PumpMessages(host, 1);
        }
        // Closing reports a checksum that did not match.
        const int closeError = zip_fclose(entry);
        // An earlier problem is kept, since it is closer to the cause than what closing reports
        // after a broken-off read.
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

    // Mode and time are set through the descriptor before the rename, so the target never appears
    // without them. The time comes after the last write, which would change it again.
    if (problem.empty() && ::fchmod(fd, ExtractedMode(archive, index)) != 0) {
        problem = SystemErrorText(errno);
    }
    if (problem.empty() && (stat.valid & ZIP_STAT_MTIME)) {
        // The first element is the access time, left as it is; the second is the modification
        // time.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {stat.mtime, 0}};
        if (::futimens(fd, times) != 0) problem = SystemErrorText(errno);
    }
    // Closing can still report a failed write, so it has to come before the rename.
    if (::close(fd) != 0 && problem.empty()) problem = SystemErrorText(errno);
    // rename replaces a file (or a symbolic link itself) of that name, never writes through it.
    if (problem.empty() && ::rename(temporary.c_str(), target.c_str()) != 0) {
        problem = SystemErrorText(errno);
    }
    if (!problem.empty()) ::unlink(temporary.c_str());
    return problem;
}

} // namespace

bool ExtractZipWorkFile(Host& host, ProgramState& state, const std::string& workCopyPath) {
    // A missing old copy is fine. Once this has passed, a later failure cannot leave an outdated
    // copy to be taken for the new one.
    if (::unlink(workCopyPath.c_str()) != 0 && errno != ENOENT) {
        ReportUnpackProblem(host, workCopyPath, SystemErrorText(errno));
        return false;
    }

    const std::string& zipPath = state.ZipPath;
    // No value means carry on with libzip below. An empty text means the file is already unpacked,
    // any other text that unpacking failed.
    if (const auto problem = ExtractEncryptedZipFile(host, zipPath, state.TapePassphrase,
                                                     state.WorkDir, workCopyPath)) {
        if (!problem->empty()) ReportUnpackProblem(host, workCopyPath, *problem);
        return problem->empty();
    }
    int openError = 0;
    zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY, &openError);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        ReportUnpackProblem(host, zipPath, zip_error_strerror(&error));
        zip_error_fini(&error);
        return false;
    }

    // The record's one file: the entry that is no directory, whatever its name says (an
    // encoding, a directory part, a name no file can have). The header placed the record.
    std::optional<zip_uint64_t> file;
    std::string problem;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // For the entries "clips/" and "clips/a.mov" the first is skipped and index 1 is chosen; a
    // second file would end the loop with a problem.
    for (zip_int64_t i = 0; i < count && problem.empty(); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        if (raw == nullptr) {
            problem = zip_strerror(archive);
        } else if (const std::string_view name = raw; !name.empty() && name.back() == '/') {
            continue; // a directory entry holds no data
        } else if (file) {
            problem = "more than one file in the archive";
        } else {
            file = index;
        }
    }
    if (problem.empty() && !file) problem = "no file in the archive";
    zip_stat_t stat;
    // Clears the valid flags, which say below whether size and time are known.
    zip_stat_init(&stat);
    if (problem.empty() && zip_stat_index(archive, *file, 0, &stat) != 0)
        problem = zip_strerror(archive);
    // Turns away a stated size that is too large before a temporary file is made.
    if (problem.empty() && (stat.valid & ZIP_STAT_SIZE) && stat.size >= kPackSizeLimit)
        problem = "entry too large";
    if (problem.empty()) problem = ExtractEntry(host, state, archive, *file, stat, workCopyPath);
    // Closes the archive without writing anything. The problem text outlives it because it was
    // copied into a std::string.
    zip_discard(archive);
    if (!problem.empty()) ReportUnpackProblem(host, workCopyPath, problem);
    return problem.empty();
}

} // namespace reelkeep
