// A power loss while a settings file is stored, as a disk would keep it: the
// real program runs on a file system in an image file, held at the entry of
// every system call of the store (stop_at_calls), and while it stands still
// the image is copied as the device holds it, and once more after an fsync
// of another file on the same mount has forced the file system's log to the
// device while this file's data may still wait in memory. Each copy is
// mounted, so that its log is replayed, and its settings file read as
// journal reads it: the old number or the new one, never a third value,
// blanks only, or nothing where a file was.
//
// XFS and ext4 with data=writeback may put a file's new length on the
// device before data written to it earlier: the order of a write in place
// shows there. (ext4's default data=ordered writes the data first itself.)
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/programs.hpp"
#include "termio/files.hpp"
#include "termio/numtext.hpp"

namespace termio_test {
namespace {

const std::string kStopAtCalls = std::string(TOOLS_DIR) + "/stop_at_calls";

// Why no crash state can be made here, or "": it takes mounts in a mount
// namespace of the test's own, and loop devices to mount images on.
std::string crash_states_missing() {
  if (std::string why = lacking(Power::mount_namespace); !why.empty()) return why;
  for (const char* tool : {"unshare", "mount", "mkfs.ext4"}) {
    if (!tool_installed(tool)) return std::string(tool) + " is not installed";
  }
  static const bool works = [] {
    TempDir dir;
    const std::string script =
        "truncate -s 8M \"$0/probe.img\" && mkfs.ext4 -q -F \"$0/probe.img\" && mkdir \"$0/mnt\" &&"
        " mount -o loop \"$0/probe.img\" \"$0/mnt\" && umount \"$0/mnt\"";
    return run_piped({"unshare", "-m", "/bin/sh", "-c", script, dir.path()}).status == ExitStatus::exited(0);
  }();
  return works ? "" : "no loop device can be mounted here";
}

// ---------------------------------------------------------------- the file systems

struct FileSystem {
  const char* name;
  const char* mkfs;          // the tool that makes it, given the image last
  const char* size;          // of the image, sparse: XFS takes no less than 300 MiB
  const char* options;       // of the mount the program stores on
  const char* copy_options;  // of the copies' mounts
};

void PrintTo(const FileSystem& fs, std::ostream* out) { *out << fs.name; }

const FileSystem kFileSystems[] = {
    {"xfs", "mkfs.xfs -q -f", "320M", "", "nouuid"},  // each copy has the original's id
    {"ext4 writeback", "mkfs.ext4 -q -F", "32M", "data=writeback", ""},
};

// ---------------------------------------------------------------- the stores

struct Store {
  const char* name;
  std::string program;
  const char* file;       // the settings file stored
  const char* old_bytes;  // its bytes before; nullptr: there is none
  bool second_link;       // a second name links to it: written in place
  termio::Number old_value, new_value;
  const char* keys;  // typed at colorset's question; nullptr for journal
};

void PrintTo(const Store& store, std::ostream* out) { *out << store.name; }

const Store kStores[] = {
    // The colour shortened in place: cut before its data, the file read 30.
    {"colour shortened in place", kColorset, kColourFile, "30.75\r\n", true, 30.75L, 1, "1\r"},
    // Blanks before the counter: cut before its data, the file held blanks only.
    {"counter behind blanks in place", kJournal, kCounterFile, "      7\r\n", true, 7, 8, nullptr},
    {"counter lengthened in place", kJournal, kCounterFile, "9\r\n", true, 9, 10, nullptr},
    {"colour replaced", kColorset, kColourFile, "30.75\r\n", false, 30.75L, 1, "1\r"},
    {"counter behind blanks replaced", kJournal, kCounterFile, "      7\r\n", false, 7, 8, nullptr},
    {"colour made anew", kColorset, kColourFile, nullptr, false, 0, 1, "1\r"},
};

// The program on the file system in fs.img, mounted on mnt, held at each call
// of the store while the image is copied twice into copies/ (stop N: NA.img,
// then NB.img after the other file's fsync). Then each copy is mounted in
// turn and its settings file copied to seen/ (N?.DAT, or N?.NONE where there
// is none, N?.BAD for a copy that does not mount), and the file as the run
// left it to FINAL.DAT. $0 is the test's directory, $1 the program, $2 the
// file stored, $3 and $4 the mounts' options; the settings are made by the
// commands in $5.
constexpr const char* kScript = R"(cd "$0" || exit 91
# Runs that mount at once may reach for the same free loop device: a mount that loses is tried again.
attach() { for try in 1 2 3; do mount "$@" 2>>mount.log && return 0; sleep 0.2; done; return 1; }
attach -o "loop${3:+,$3}" fs.img mnt || exit 90
(cd mnt && eval "$5") || exit 92
printf x > mnt/SYNC.DAT
sync
copy='cp --sparse=always fs.img "copies/${STOP_NUMBER}A.img" &&
  dd if=/dev/zero of=mnt/SYNC.DAT bs=1 count=1 conv=notrunc,fsync status=none &&
  cp --sparse=always fs.img "copies/${STOP_NUMBER}B.img" && echo "$STOP_NUMBER $STOP_CALL" >> calls.txt'
(cd mnt && "$STOP_AT_CALLS" "$2" "cd .. && $copy" "$1")
status=$?
cp mnt/"$2" FINAL.DAT
umount mnt
for image in copies/*.img; do
  stop=${image#copies/}
  stop=${stop%.img}
  if attach -o "loop${4:+,$4}" "$image" copy; then
    if [ -e copy/"$2" ]; then cp copy/"$2" "seen/$stop.DAT"; else : > "seen/$stop.NONE"; fi
    umount copy
  else
    : > "seen/$stop.BAD"
  fi
  rm -f "$image"
done
exit $status
)";

// What journal reads in `name` in `directory`: its first field, or the error number of the read.
std::string read_as_journal(const std::string& directory, const std::string& name) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(directory);  // the library upper-cases the whole name it is given
  std::string reading;
  try {
    termio::open_for_input(9, name);
    reading = "reads" + termio::format_number(termio::read_number_field(9));
  } catch (const termio::ProgramError& error) {
    reading = "error " + std::to_string(error.number);
  }
  termio::close_all_files();
  std::filesystem::current_path(before);
  return reading;
}

std::string reads(termio::Number value) { return "reads" + termio::format_number(value); }

class PowerLoss : public ::testing::TestWithParam<std::tuple<FileSystem, Store>> {};

TEST_P(PowerLoss, EveryCrashStateReadsTheOldNumberOrTheNew) {
  const auto& [fs, store] = GetParam();
  if (std::string missing = crash_states_missing(); !missing.empty()) GTEST_SKIP() << missing;
  const std::string mkfs = std::string(fs.mkfs).substr(0, std::string(fs.mkfs).find(' '));
  if (!tool_installed(mkfs)) GTEST_SKIP() << mkfs << " is not installed";
  TempDir dir;
  for (const char* sub : {"mnt", "copies", "copy", "seen"}) std::filesystem::create_directory(dir.path(sub));
  ASSERT_EQ(run_piped({"/bin/sh", "-c", "truncate -s \"$1\" \"$0\" && " + std::string(fs.mkfs) + " \"$0\"",
                       dir.path("fs.img"), fs.size})
                .status,
            ExitStatus::exited(0));
  std::string settings = "printf '14\\r\\n' > VORNEK2.DAT; printf '7\\r\\n' > VORNEK.DAT";
  if (store.old_bytes == nullptr) {
    settings += "; rm " + std::string(store.file);
  } else {
    settings += "; printf '" + visible_bytes(store.old_bytes) + "' > " + store.file;
  }
  if (store.second_link) settings += std::string("; ln ") + store.file + " SECOND.DAT";
  SessionOptions options = run_in(dir, {"unshare", "-m", "/bin/sh", "-c", kScript, dir.path(), store.program,
                                        store.file, fs.options, fs.copy_options, settings});
  options.env_set.push_back("STOP_AT_CALLS=" + kStopAtCalls);
  VtSession s(options);
  if (store.keys != nullptr) {
    ASSERT_TRUE(wait_for_question(s));
    s.send(store.keys);
  }
  ExitStatus status = s.wait_exit(60000ms);
  ASSERT_NE(status, ExitStatus::exited(kNoMount)) << "the image did not mount where a loop device could be mounted";
  ASSERT_EQ(status, ExitStatus::exited(0)) << s.screen_dump() << dir.read_file("mount.log").value_or("");
  EXPECT_TRUE(s.terminal_settings_unchanged());
  EXPECT_EQ(read_as_journal(dir.path(), "FINAL.DAT"), reads(store.new_value));
  const std::string old_reading = store.old_bytes == nullptr ? "no file" : reads(store.old_value);
  const std::string calls = dir.read_file("calls.txt").value_or("");
  int olds = 0, news = 0;
  std::vector<std::string> seen;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path("seen"))) {
    seen.push_back(entry.path().filename().string());
  }
  for (const std::string& copy : seen) {
    SCOPED_TRACE("copy " + copy + " of the stops\n" + calls);
    std::string reading = copy.ends_with(".NONE")  ? "no file"
                          : copy.ends_with(".BAD") ? "not mountable"
                                                   : read_as_journal(dir.path("seen"), copy);
    if (reading == old_reading) ++olds;
    if (reading == reads(store.new_value)) ++news;
    EXPECT_TRUE(reading == old_reading || reading == reads(store.new_value))
        << reading << ", not " << old_reading << " or " << reads(store.new_value) << ": "
        << visible_bytes(dir.read_file("seen/" + copy).value_or(""));
  }
  // Both ends of the store are among the states: the first stop is before
  // anything was written, the last after everything was synced.
  EXPECT_GE(seen.size(), 10u) << calls;
  EXPECT_GT(olds, 0);
  EXPECT_GT(news, 0);
}

INSTANTIATE_TEST_SUITE_P(FileSystemsAndStores, PowerLoss,
                         ::testing::Combine(::testing::ValuesIn(kFileSystems), ::testing::ValuesIn(kStores)),
                         [](const auto& info) {
                           return row_name(std::get<0>(info.param).name) + "_" + row_name(std::get<1>(info.param).name);
                         });

}  // namespace
}  // namespace termio_test
