// stop_at_calls: runs a program under ptrace and holds it at the entry of
// every system call from the one that opens a given file for writing on,
// running a command of the test's own while it stands still: what is on a
// disk at that moment is one state a power loss could leave.
//   stop_at_calls NAME COMMAND PROGRAM ARGS...
// NAME is the last part of the path the opening call names. COMMAND runs
// under /bin/sh -c with STOP_NUMBER (1, 2, ...) and STOP_CALL (the call's
// name) in its environment. The exit status is the program's, or 128 and
// the signal that ended it.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct CallName {
  long number;
  const char* name;
};

// The calls a store makes; any other is named by its number.
constexpr CallName kCallNames[] = {
    // clang-format off
    {SYS_openat, "openat"},         {SYS_close, "close"},         {SYS_read, "read"},
    {SYS_write, "write"},           {SYS_pread64, "pread64"},     {SYS_pwrite64, "pwrite64"},
    {SYS_fsync, "fsync"},           {SYS_fdatasync, "fdatasync"}, {SYS_ftruncate, "ftruncate"},
    {SYS_flock, "flock"},           {SYS_fstat, "fstat"},         {SYS_newfstatat, "newfstatat"},
    {SYS_statx, "statx"},           {SYS_linkat, "linkat"},       {SYS_renameat, "renameat"},
    {SYS_renameat2, "renameat2"},   {SYS_unlinkat, "unlinkat"},   {SYS_fchown, "fchown"},
    {SYS_fchmod, "fchmod"},         {SYS_flistxattr, "flistxattr"}, {SYS_fgetxattr, "fgetxattr"},
    {SYS_fsetxattr, "fsetxattr"},   {SYS_fremovexattr, "fremovexattr"}, {SYS_readlinkat, "readlinkat"},
    {SYS_ioctl, "ioctl"},           {SYS_fcntl, "fcntl"},         {SYS_umask, "umask"},
    {SYS_getpid, "getpid"},         {SYS_clock_gettime, "clock_gettime"}, {SYS_ppoll, "ppoll"},
    {SYS_exit_group, "exit_group"},
#ifdef SYS_open
    {SYS_open, "open"},             {SYS_rename, "rename"},       {SYS_unlink, "unlink"},
    {SYS_readlink, "readlink"},     {SYS_access, "access"},       {SYS_poll, "poll"},
    {SYS_lstat, "lstat"},           {SYS_stat, "stat"},
#endif
    // clang-format on
};

std::string call_name(std::uint64_t number) {
  for (const CallName& call : kCallNames) {
    if (static_cast<std::uint64_t>(call.number) == number) return call.name;
  }
  return "syscall " + std::to_string(number);
}

// The NUL-ended string at `address` in the tracee, up to 4096 bytes.
std::string tracee_string(pid_t pid, std::uint64_t address) {
  std::string text;
  char block[256];
  for (std::size_t at = 0; at < 4096; at += sizeof block) {
    iovec local{block, sizeof block};
    iovec remote{reinterpret_cast<void*>(address + at), sizeof block};
    ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (got <= 0) break;
    std::size_t length = strnlen(block, static_cast<std::size_t>(got));
    text.append(block, length);
    if (length < static_cast<std::size_t>(got)) break;
  }
  return text;
}

// Whether the call at this entry opens `name` for writing.
bool opens_for_writing(pid_t pid, const __ptrace_syscall_info& info, const std::string& name) {
  std::uint64_t path = 0, flags = 0;
  if (info.entry.nr == SYS_openat) {
    path = info.entry.args[1];
    flags = info.entry.args[2];
#ifdef SYS_open
  } else if (info.entry.nr == SYS_open) {
    path = info.entry.args[0];
    flags = info.entry.args[1];
#endif
  } else {
    return false;
  }
  if ((flags & O_ACCMODE) == O_RDONLY) return false;
  std::string opened = tracee_string(pid, path);
  std::size_t slash = opened.rfind('/');
  return (slash == std::string::npos ? opened : opened.substr(slash + 1)) == name;
}

void run_command(const char* command, int stop, const std::string& call) {
  setenv("STOP_NUMBER", std::to_string(stop).c_str(), 1);
  setenv("STOP_CALL", call.c_str(), 1);
  if (std::system(command) != 0) std::fprintf(stderr, "stop_at_calls: the command failed at stop %d\n", stop);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: stop_at_calls NAME COMMAND PROGRAM ARGS...\n");
    return 2;
  }
  const std::string name = argv[1];
  const char* command = argv[2];
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);  // held until the tracer has set its options
    execvp(argv[3], argv + 3);
    std::fprintf(stderr, "stop_at_calls: %s: %s\n", argv[3], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return 2;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
  bool storing = false;
  int stops = 0;
  int deliver = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    deliver = 0;
    if (waitpid(pid, &status, 0) != pid) return 2;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    if (!WIFSTOPPED(status)) continue;
    const int signal_number = WSTOPSIG(status);
    if (signal_number == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) continue;
      if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
      storing = storing || opens_for_writing(pid, info, name);
      if (storing) run_command(command, ++stops, call_name(info.entry.nr));
    } else if (siginfo_t signal{}; signal_number != SIGTRAP && ptrace(PTRACE_GETSIGINFO, pid, nullptr, &signal) == 0) {
      deliver = signal_number;  // the program's own signal, passed on; a group stop (no siginfo) is not one
    }
  }
}
