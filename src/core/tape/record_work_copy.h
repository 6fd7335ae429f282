#pragma once

#include "shell/program.h"
#include "tape/file_record.h"

#include <string>

namespace reelkeep {

// A record's data as a reader of this program keeps it: in a work file (its work copy, or the
// zip work file of a packed record), with the file's date, a problem shown in a box.

// What ReadFileRecord found besides the name.
struct FileRecordInfo {
    TFileHeader header;
    // The data is in the work file. False when skipping, and for a name whose file part
    // cannot be a file of the work directory ("", ".", ".."): its data is passed over.
    bool workFileWritten = false;
    // The stream ended at an end marker (not at the end of the data or by a failure).
    bool endMarker = false;
};

// Reads the next record. Returns its name; empty at the end marker, at the end of the data,
// on a failure and when CancelFlag is set. Unless `skipData`, the data lands in WorkCopyDir under
// the name's file part (packed records in the zip work file, unpacked when `unpack`).
std::string ReadFileRecord(Program& program, TapeHandle& handle, bool skipData, bool unpack,
                           FileRecordInfo* info = nullptr);

// Reads the data of the header just read into `path` (created with the file's date), or
// passes over it when `path` is empty. True when `path` holds the whole data.
bool ReadRecordData(Program& program, TapeHandle& handle, const TFileHeader& header,
                    const std::string& path);
// The same into the open file `fd` (named `path` in messages), which it closes.
bool ReadRecordDataToFile(Program& program, TapeHandle& handle, const TFileHeader& header, int fd,
                          const std::string& path);
// Writes a record's data, read into memory, to `path` as ReadRecordData writes it there (a
// problem is shown); true when `path` holds it all.
bool WriteRecordDataFile(Program& program, const TFileHeader& header, const std::string& path,
                         const ByteBuffer& data);
// Reads the data of the header just read into its work copy (WorkPathOfRecord; a name that
// cannot have one is passed over with a protocol line), unpacked when `unpack`. True when the
// work copy holds the whole data.
// Sets the file's date; a date outside what a file system holds (a hostile or broken header)
// is clamped to the nearest one and reported under `name`.
void SetFileDate(Program& program, const std::string& name, int fd, double date);

bool ReadRecordIntoWorkCopy(Program& program, TapeHandle& handle, const TFileHeader& header,
                            bool unpack);
// The work copy of a stored file: WorkCopyDir and the name's file part, made holdable
// (HoldableFileName); empty for a name without one.
std::string WorkCopyPathOf(const ProgramState& state, const std::string& name);
// Where ReadFileRecord puts a record's data: the zip work file for a packed record, else its
// work copy; empty for a name that cannot have a work copy.
std::string WorkPathOfRecord(ProgramState& state, const TFileHeader& header);

// Unpacks the zip work file into WorkCopyDir when the header just read was packed.
void UnpackWorkFile(Program& program, const std::string& path);

} // namespace reelkeep
