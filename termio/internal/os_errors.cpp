// The operating system's failures as error numbers: one table for every
// settings-file operation and for the program's own output.

#include "termio/internal/os_errors.hpp"

#include <cerrno>

#include "termio/errors.hpp"

namespace termio::internal {
namespace {

struct OsErrorRow {
  int os_error;     // errno
  int open_input;   // error number in open_for_input (its first read included)
  int open_output;  // error number in open_for_output
  int transfer;     // error number in a later read, write or close
};

// Anything not listed is kErrorOther. When a file to be read is not found in a
// directory that is itself missing, ENOTDIR is looked up instead of ENOENT
// (files.cpp tells the two apart).
constexpr OsErrorRow kOsErrors[] = {
    // clang-format off
    // errno        in                      out                     transfer
    {ENOENT,        kErrorFileNotFound,     kErrorPathNotFound,     kErrorPathNotFound},     // for output and later only the directory can be missing
    {ENOTDIR,       kErrorPathNotFound,     kErrorPathNotFound,     kErrorPathNotFound},     // a directory named in the path does not exist
    {EISDIR,        kErrorOther,            kErrorAccessDenied,     kErrorOther},            // a directory is not a settings file; for output it is access denied
    {EACCES,        kErrorAccessDenied,     kErrorAccessDenied,     kErrorAccessDenied},     // no permission, or a link the kernel will not follow
    {EPERM,         kErrorAccessDenied,     kErrorAccessDenied,     kErrorAccessDenied},     // an immutable or append-only file
    {ETXTBSY,       kErrorAccessDenied,     kErrorAccessDenied,     kErrorAccessDenied},     // a program being run cannot be written
    {EROFS,         kErrorWriteProtected,   kErrorWriteProtected,   kErrorWriteProtected},   // write-protected medium
    {ENOMEDIUM,     kErrorNotReady,         kErrorNotReady,         kErrorNotReady},         // drive not ready: no medium in it
    {ENXIO,         kErrorNotReady,         kErrorNotReady,         kErrorNotReady},         // no device there, or a FIFO nobody reads
    {ENODEV,        kErrorNotReady,         kErrorNotReady,         kErrorNotReady},         // no device there
    {EAGAIN,        kErrorNotReady,         kErrorNotReady,         kErrorNotReady},         // a FIFO or device with no data ready; input never waits
    {EIO,           kErrorMediumFault,      kErrorMediumFault,      kErrorMediumFault},      // read or write fault of the medium
    {EMEDIUMTYPE,   kErrorDeviceFailure,    kErrorDeviceFailure,    kErrorDeviceFailure},    // the device cannot handle the medium in it
    {EMFILE,        kErrorTooManyFiles,     kErrorTooManyFiles,     kErrorTooManyFiles},     // too many files open in the program
    {ENFILE,        kErrorTooManyFiles,     kErrorTooManyFiles,     kErrorTooManyFiles},     // too many files open in the system
    {ENOMEM,        kErrorOutOfMemory,      kErrorOutOfMemory,      kErrorOutOfMemory},      // the operating system or the program is out of memory
    {ENOSPC,        kErrorDiskFull,         kErrorDiskFull,         kErrorDiskFull},         // full disk
    {EDQUOT,        kErrorDiskFull,         kErrorDiskFull,         kErrorDiskFull},         // full disk for this user
    {EFBIG,         kErrorDiskFull,         kErrorDiskFull,         kErrorDiskFull},         // the file may grow no further
    // clang-format on
};

}  // namespace

int os_error_number(int os_error, OsStage stage) {
  for (const OsErrorRow& row : kOsErrors) {
    if (row.os_error != os_error) continue;
    switch (stage) {
      case OsStage::open_input: return row.open_input;
      case OsStage::open_output: return row.open_output;
      case OsStage::transfer: return row.transfer;
    }
  }
  return kErrorOther;
}

int write_error_number(int os_error) { return os_error_number(os_error, OsStage::transfer); }

}  // namespace termio::internal
