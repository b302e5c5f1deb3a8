/*
 * Finds out by trial whether this process holds a power a test needs, and puts the lack into words
 * for the skip message. lacking looks up the power's row in kPowers, runs the row's shell probe in
 * a fresh scratch directory and keeps the answer for the life of the process, so later questions
 * cost nothing. power_named goes from a row's name to its power.
 */
#include "support/powers.hpp"

#include <array>
#include <optional>

#include "support/vt_session.hpp"

namespace termio_test {

namespace {

// The name also serves as $0 of the probe. Probes that start an inner shell pass the scratch
// directory on as that shell's $0.
struct PowerRow {
  Power power;
  const char* name;
  const char* what;   // what a test without it cannot do, for its skip
  const char* probe;  // a /bin/sh script, $1 a scratch directory: status 0 where the power is there
};

// Each probe does what the tests do with the power, on the file system the
// tests' scratch directories are on, and undoes it.
constexpr PowerRow kPowers[] = {
    // clang-format off
    {Power::mount_namespace, "mount_namespace", "cannot make a mount namespace with mounts of its own here",
     "unshare -m /bin/sh -c 'mkdir \"$0/fs\" \"$0/ro\" && mount -t tmpfs -o size=16k tmpfs \"$0/fs\" && "
     ": >\"$0/fs/a\" && : >\"$0/fs/b\" && mount --bind \"$0/fs/a\" \"$0/fs/b\" && "
     "mount --bind \"$0/ro\" \"$0/ro\" && mount -o remount,bind,ro \"$0/ro\" && ! (: >\"$0/ro/c\") 2>/dev/null' \"$1\""},
    {Power::give_files_away, "give_files_away", "cannot give a file to another owner here",
     ": >\"$1/f\" && chown 65534:65534 \"$1/f\""},
    {Power::immutable_flag, "immutable_flag", "cannot set the immutable flag on a file here",
     ": >\"$1/f\" && chattr +i \"$1/f\" && chattr -i \"$1/f\""},
    {Power::kernel_settings, "kernel_settings", "cannot change a kernel setting here",
     "setting=/proc/sys/fs/protected_symlinks; value=$(cat $setting) && (echo \"$value\" >$setting) 2>/dev/null || "
     "{ echo \"$setting may not be written\" >&2; exit 1; }"},
    {Power::throwaway_root, "throwaway_root", "cannot make a throw-away root to install packages into here",
     "unshare -m /bin/sh -c 'mount -t tmpfs tmpfs \"$0\" && mkdir \"$0/upper\" \"$0/work\" \"$0/root\" && "
     "mount -t overlay overlay -o lowerdir=/,upperdir=\"$0/upper\",workdir=\"$0/work\" \"$0/root\" && "
     "chroot \"$0/root\" dpkg-query -W dpkg >/dev/null && "
     "chroot \"$0/root\" setpriv --reuid=65534 --regid=65534 --clear-groups true' \"$1\""},
    // clang-format on
};

// The reference must point into kPowers itself, since lacking works out the row's index from its
// address.
const PowerRow& row_of(Power power) {
  for (const PowerRow& row : kPowers) {
    if (row.power == power) return row;
  }
  return kPowers[0];
}

// Exit status 0 alone counts as having the power. Otherwise the first line of the probe's standard
// error follows in brackets, as in "cannot change a kernel setting here
// (/proc/sys/fs/protected_symlinks may not be written)".
std::string try_power(const PowerRow& row) {
  TempDir scratch;
  PipedResult result = run_piped({"/bin/sh", "-c", row.probe, row.name, scratch.path()});
  if (result.status == ExitStatus::exited(0)) return "";
  std::string said = result.err.substr(0, result.err.find('\n'));
  return std::string(row.what) + (said.empty() ? "" : " (" + said + ")");
}

}  // namespace

std::string lacking(Power power) {
  static std::array<std::optional<std::string>, std::size(kPowers)> found;
  const PowerRow& row = row_of(power);
  std::optional<std::string>& answer = found[&row - kPowers];
  // An empty optional means not tried yet; an empty string is an answer, so a power that is there
  // is not probed again either.
  if (!answer) answer = try_power(row);
  return *answer;
}

// `power` is left untouched when no row has the name.
bool power_named(std::string_view name, Power& power) {
  for (const PowerRow& row : kPowers) {
    if (name != row.name) continue;
    power = row.power;
    return true;
  }
  return false;
}

}  // namespace termio_test
