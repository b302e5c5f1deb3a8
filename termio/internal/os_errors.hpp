// The error numbers of failures the operating system reports. One table, in
// os_errors.cpp, turns an errno into the error number a report prints; the
// same errno can mean different things depending on the operation that met it.
#pragma once

namespace termio::internal {

// The operation that met the failure: ENOENT and EISDIR mean different
// things when a file is opened for input, opened for output, or read and
// written once open.
enum class OsStage { open_input, open_output, transfer };

// The error number of `os_error` met at `stage`; kErrorOther for an errno
// the table does not list.
int os_error_number(int os_error, OsStage stage);

// The error number of a failed write of data whose file is already open: a
// settings file, or the program's standard output (kErrorDiskFull for a full
// disk or a file size limit, kErrorMediumFault for a medium fault,
// kErrorWriteProtected for a read-only medium, ...).
int write_error_number(int os_error);

}  // namespace termio::internal
