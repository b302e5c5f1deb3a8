// The waits that end at a break: for a descriptor that takes no bytes (the
// terminal, or a device or FIFO standing for a settings file) and for a
// pause between tries at a lock. Each watches the signal pipe, so a break
// signal that comes just before the wait still ends it.
#pragma once

namespace termio::internal {

// Waits until `fd` takes bytes again; false when the break request was
// raised meanwhile. A failed poll returns true: the write that follows
// reports the failure.
bool wait_for_room(int fd);

// Waits `milliseconds`; false, at once, when the break request is raised
// before or meanwhile.
bool pause_unless_break(int milliseconds);

}  // namespace termio::internal
