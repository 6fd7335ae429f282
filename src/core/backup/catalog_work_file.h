#pragma once

#include "restore/catalog_file.h"
#include "shell/program.h"
#include "tape/file_record.h"

#include <cstdint>
#include <vector>

namespace reelkeep {

// The catalog work file of a running backup, written through a buffer: records collect in
// memory and reach the file in batches and at Close, not one write per file. I/O errors are
// thrown as RunError; one that shows at a batch or at Close names the catalog, not a file.
class CatalogWorkFile {
  public:
    explicit CatalogWorkFile(Program& program) : program_(program) {}
    ~CatalogWorkFile();
    CatalogWorkFile(const CatalogWorkFile&) = delete;
    CatalogWorkFile& operator=(const CatalogWorkFile&) = delete;

    // A new tape set: the work file starts empty.
    void CreateEmpty();
    // An append: the catalog read back from tape is reopened and new records go behind the
    // old ones (a partial record at its end is cut off).
    void OpenForAppend();
    // Adds the record of a file whose header and data are in the stream; the catalog work
    // file itself gets no record.
    void WriteCatalogRecord(const TFileHeader& header);
    // Writes what is buffered and closes the file.
    void Close();

  private:
    void Open(int flags, const char* what);
    int WriteBuffered(); // errno of a failed write, else 0

    Program& program_;
    int fd_ = -1;
    std::vector<std::uint8_t> buffer_;
};

} // namespace reelkeep
