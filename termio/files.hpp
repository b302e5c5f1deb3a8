// The settings files: sequential files of number fields, named by small file
// numbers of the program's own choosing.
//
// Names are cut to 255 bytes and "a" to "z" upper-cased before use. Every
// operation that meets a failure of the operating system raises its error
// number from one table (termio/errors.hpp): kErrorWriteProtected,
// kErrorNotReady, kErrorMediumFault, kErrorDeviceFailure, kErrorAccessDenied,
// kErrorTooManyFiles, kErrorDiskFull, kErrorOutOfMemory, kErrorOther for
// anything else. A failed allocation inside any of them is kErrorOutOfMemory.
// Only the output looks at a break request, and only while it waits: for the
// terminal to take the screen's bytes (open_for_output), for a device or FIFO
// to take the file's (write_number, write_line_end), for another program's
// write in place to end (close_file). A break there ends the program quietly
// (ProgramEnd) with nothing more stored.
#pragma once

#include <cstdint>
#include <string_view>

#include "termio/program.hpp"

namespace termio {

inline constexpr int kInputBlockSize = 128;  // an input file is read in blocks of this many bytes
inline constexpr int kFieldMax = 255;        // a number field ends after this many bytes
inline constexpr int kFileNameMax = 255;     // a longer name is cut to this many bytes
inline constexpr int kRecordLength = 128;    // handed over by the programs; unused

using FileNumber = std::int16_t;

// Opens an existing file for reading and reads its first block. Errors:
// kErrorBadFileName (empty name), kErrorFileAlreadyOpen, kErrorNoRecordMemory
// (no memory for the file's record), kErrorFileNotFound, kErrorPathNotFound
// (no such directory), the system's failures. A FIFO or device with no data
// ready never makes the program wait (kErrorNotReady).
void open_for_input(FileNumber number, std::string_view name, int record_length = kRecordLength,
                    Where where = Where::current());

// First sends what the program drew to the screen (flush_screen): a write of
// the output that failed raises its error number, and a break while the
// terminal takes no bytes ends the program quietly, so a counter is stored
// only after the entry was shown. Then opens a file for writing, to be
// created or replaced whole at close_file; until then the old file stays as
// it was. The file there must be writable as it stands: kErrorAccessDenied
// for a read-only or immutable file, a directory or a link the kernel will
// not follow, kErrorWriteProtected on a read-only medium. Also
// kErrorBadFileName, kErrorFileAlreadyOpen, kErrorNoRecordMemory and
// kErrorPathNotFound as for input.
void open_for_output(FileNumber number, std::string_view name, int record_length = kRecordLength,
                     Where where = Where::current());

// The next number field of a file open for input, 0 for a field that is not
// a number. Errors: kErrorBadFileMode (not open for input), kErrorInputPastEnd
// (the data ended before the field), the system's failures of a read.
Number read_number_field(FileNumber number, Where where = Where::current());

// Writes the value in written form, nothing before or after it. Errors:
// kErrorOverflow for a value not finite (nothing written), kErrorBadFileMode
// (not open for output), kErrorDiskFull for fewer bytes written than asked,
// the system's failures of a write. A file written in place takes its bytes
// only at close_file, which then reports their failures. A device or FIFO
// takes them as it makes room.
void write_number(FileNumber number, Number value, Where where = Where::current());

// Writes CR LF. Errors: kErrorBadFileMode, kErrorDiskFull and the system's
// failures, as write_number.
void write_line_end(FileNumber number, Where where = Where::current());

// Closes a file number; one that is not open is no error. A file open for
// output gets what was written, under its name and synced. The number is
// free afterwards, also when an error is raised: kErrorDiskFull and the
// system's failures of writing a file in place (its old content is put back
// first, unless only the last sync failed, after the cut to the new length:
// the file then holds the new number), of the sync and of the rename; after
// the rename, only a directory sync that could not write.
void close_file(FileNumber number, Where where = Where::current());

// Closes every file still open, in the order of opening; failures are ignored.
// An output file not yet closed leaves the old file as it was.
void close_all_files();

}  // namespace termio
