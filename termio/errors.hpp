// The program error numbers, named once. The README's error table is the
// user's view of this one; the numbers are the ones a report prints, so they
// never change.
#pragma once

namespace termio {

inline constexpr int kErrorColorRange = 5;        // a colour number outside its range (set_color)
inline constexpr int kErrorOverflow = 6;          // a store or 16-bit conversion out of range; a value not finite
inline constexpr int kErrorOutOfMemory = 7;       // the system or the program is out of memory
inline constexpr int kErrorNoRecordMemory = 14;   // no memory left for an open file's record
inline constexpr int kErrorOther = 51;            // any other failure of the operating system
inline constexpr int kErrorFileNotFound = 53;     // the file to be read does not exist
inline constexpr int kErrorBadFileMode = 54;      // the file number is not open, or not open that way
inline constexpr int kErrorFileAlreadyOpen = 55;  // the file number is open already
inline constexpr int kErrorDeviceFailure = 57;    // the device cannot handle its medium
inline constexpr int kErrorDiskFull = 61;         // fewer bytes written than asked: a full disk or file size limit
inline constexpr int kErrorInputPastEnd = 62;     // the data ended before the first number field
inline constexpr int kErrorBadFileName = 64;      // an empty file name
inline constexpr int kErrorTooManyFiles = 67;     // no descriptor to spare, in the program or the system
inline constexpr int kErrorWriteProtected = 70;   // a read-only medium or mount
inline constexpr int kErrorNotReady = 71;         // no device there, or nothing ready to read
inline constexpr int kErrorMediumFault = 72;      // a read or write fault of the medium, or a failed sync
inline constexpr int kErrorAccessDenied = 75;     // no permission, an immutable file, a directory as a file
inline constexpr int kErrorPathNotFound = 76;     // the directory is gone

}  // namespace termio
