// What a test may do beyond an ordinary user's powers, asked the same way by
// every test that needs more: each power is tried once, for real, with the
// tools the tests use for it, in the tests' scratch directory, and a test
// that lacks it skips in one line that says why.
//
//   if (std::string why = lacking(Power::mount_namespace); !why.empty()) GTEST_SKIP() << why;
#pragma once

#include <string>
#include <string_view>

namespace termio_test {

enum class Power {
  mount_namespace,  // a mount namespace of its own (unshare -m) with tmpfs, bind and read-only mounts in it
  give_files_away,  // a file given to another owner and group (chown)
  immutable_flag,   // the immutable flag set and cleared on a file (chattr)
  kernel_settings,  // a kernel setting under /proc/sys written for the test's length
  throwaway_root,   // an overlay of / in a mount namespace, entered with chroot and left for another user (setpriv)
};

// Why this process lacks `power`, in one line, or "" when it has it.
std::string lacking(Power power);

// The power of that name ("mount_namespace"...), for the tests in shell
// scripts; false for a name that is none.
bool power_named(std::string_view name, Power& power);

}  // namespace termio_test
