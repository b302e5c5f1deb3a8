// The program error number of a failed write, for the screen's output: the
// same mapping of errno the settings files use, kept in one table there.
#pragma once

namespace termio::internal {

// The error number of a write that failed with `os_error` (61 for a full disk
// or file size limit, 72 for EIO, 51 for anything the table does not name).
int error_number_for_write(int os_error);

}  // namespace termio::internal
