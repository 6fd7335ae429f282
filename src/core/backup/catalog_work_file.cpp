/*
 * Gathers fixed-size catalog records in memory and appends them to the work file in batches.
 * CreateEmpty or OpenForAppend has to come before the first record, and both close a file still
 * open first. Batches and Close share one flush, which returns an errno instead of throwing, so
 * Close can still release the descriptor before it reports.
 */
#include "backup/catalog_work_file.h"

#include "common/errors.h"
#include "tape/tape_state.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

// 240 records a batch.
constexpr std::size_t kBatchBytes = 240 * kCatalogRecordSize;

[[noreturn]] void ThrowWorkFileError(const std::string& what, const std::string& path,
                                     int error) {
    throw RunError(what + " " + path + ": " + SystemErrorText(error));
}

} // namespace

// An exception leaving a destructor would end the program, so a failed last write is dropped here;
// a caller that must know calls Close itself.
CatalogWorkFile::~CatalogWorkFile() {
    try {
        Close();
    } catch (const RunError&) {
    }
}

void CatalogWorkFile::Open(int flags, const char* what) {
    const std::string& path = program_.state.CatalogPath;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
    if (fd_ < 0) ThrowWorkFileError(what, path, errno);
    buffer_.clear();
    buffer_.reserve(kBatchBytes);
}

void CatalogWorkFile::CreateEmpty() {
    Close();
    Open(O_TRUNC, "Cannot create the catalog");
}

void CatalogWorkFile::OpenForAppend() {
    Close();
    const std::string& path = program_.state.CatalogPath;
    struct stat st {};
    // A missing catalog fails here, before Open's O_CREAT could make an empty one.
    if (::stat(path.c_str(), &st) != 0) ThrowWorkFileError("Cannot open the catalog", path, errno);
    // Integer division rounds down: ten and a half records become ten, so appended records start
    // on a record boundary.
    const off_t whole = st.st_size / kCatalogRecordSize * kCatalogRecordSize;
    if (whole != st.st_size && ::truncate(path.c_str(), whole) != 0)
        ThrowWorkFileError("Cannot open the catalog", path, errno);
    Open(O_APPEND, "Cannot open the catalog");
}

void CatalogWorkFile::WriteCatalogRecord(const TFileHeader& header) {
    if (header.Name == program_.state.CatalogPath) return;
    if (fd_ < 0) throw RunError("The catalog is not open");
    TCatalogRecord record;
    record.Name = CutTapeName(header.Name);
    record.Position = program_.tape.StreamPosition;
    record.Position.Reserved = 0;
    const std::size_t at = buffer_.size();
    buffer_.resize(at + kCatalogRecordSize);
    record.Store(buffer_.data() + at);
    if (buffer_.size() < kBatchBytes) return;
    if (const int error = WriteBuffered(); error != 0)
        ThrowWorkFileError("Cannot write the catalog", program_.state.CatalogPath, error);
}

// A short write continues from `done`. After an error the buffer is dropped, so Close does not
// retry those records.
int CatalogWorkFile::WriteBuffered() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            buffer_.clear();
            return error;
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return 0;
}

void CatalogWorkFile::Close() {
    if (fd_ < 0) return;
    int error = WriteBuffered();
    if (::close(fd_) != 0 && error == 0) error = errno;
    // Reset before the throw, so a second Close, such as the destructor's, returns at once.
    fd_ = -1;
    if (error != 0)
        ThrowWorkFileError("Cannot write the catalog", program_.state.CatalogPath, error);
}

} // namespace reelkeep
