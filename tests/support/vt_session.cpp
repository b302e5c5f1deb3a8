#include "support/vt_session.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace termio_test {

namespace {

using Clock = std::chrono::steady_clock;

// After the program has ended, a descendant may still hold the terminal or a
// pipe open; its output is awaited this long after the last byte.
constexpr Millis kDrainGrace = 300ms;

[[noreturn]] void fail_setup(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string cell_text(const VTermScreenCell& cell) {
  if (cell.chars[0] == 0) return " ";
  if (cell.chars[0] == static_cast<std::uint32_t>(-1)) return "";  // second half of a wide character
  std::string text;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) append_utf8(text, cell.chars[i]);
  return text;
}

std::string trim_blanks(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Bytes for a failure message: visible, and not a screenful.
std::string quoted(std::string_view bytes) {
  constexpr std::size_t kShown = 60;
  // Appended piece by piece: "literal" + std::string&& trips g++ 12's false
  // -Wrestrict in optimised builds.
  std::string text = "\"";
  text += visible_bytes(bytes.substr(0, kShown));
  text += '"';
  if (bytes.size() > kShown) text += " (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

int milliseconds_until(Clock::time_point when) {
  auto now = Clock::now();
  if (when <= now) return 0;
  auto ms = std::chrono::ceil<Millis>(when - now).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// "\x1b[5;1R" and "\x1b[?5;1R": the answers to ESC[6n and ESC[?6n.
bool is_cursor_report(std::string_view s) {
  if (s.size() < 6 || s[0] != '\x1b' || s[1] != '[' || s.back() != 'R') return false;
  std::size_t i = s[2] == '?' ? 3 : 2;
  bool digits = false, semicolon = false;
  for (; i + 1 < s.size(); ++i) {
    if (s[i] == ';' && digits && !semicolon) {
      semicolon = true;
      digits = false;
    } else if (s[i] >= '0' && s[i] <= '9') {
      digits = true;
    } else {
      return false;
    }
  }
  return semicolon && digits;
}

ExitStatus status_from_wait(int st) {
  if (WIFEXITED(st)) return ExitStatus::exited(WEXITSTATUS(st));
  if (WIFSIGNALED(st)) return ExitStatus::signaled(WTERMSIG(st));
  return {};
}

// ------------------------------------------------------------ starting a program

// Everything the child needs, prepared before fork so that the child only
// makes system calls between fork and exec.
struct ExecPlan {
  std::string path;
  std::string cwd;
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
};

struct ExecFailure {
  int stage;  // 0 terminal set-up, 1 directory, 2 exec
  int error;
};

std::vector<std::string> child_environment(bool terminal, bool truecolor, const std::vector<std::string>& set,
                                           const std::vector<std::string>& unset) {
  // The tests' results must not depend on the terminal the tests were started in.
  std::vector<std::string> dropped = {"TERM", "COLORTERM", "LINES", "COLUMNS"};
  dropped.insert(dropped.end(), unset.begin(), unset.end());
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  auto put = [&](const std::string& entry) {
    std::string name = entry.substr(0, entry.find('='));
    if (!vars.count(name)) order.push_back(name);
    vars[name] = entry;
  };
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (std::find(dropped.begin(), dropped.end(), name) == dropped.end()) put(entry);
  }
  put("TERM=xterm-256color");
  if (terminal && truecolor) put("COLORTERM=truecolor");
  for (const auto& entry : set) put(entry);
  std::vector<std::string> env;
  for (const auto& name : order) env.push_back(vars[name]);
  return env;
}

std::string find_program(const std::string& name, const std::vector<std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& entry : env)
    if (entry.rfind("PATH=", 0) == 0) path = entry.substr(5);
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return name;  // exec reports it missing
}

ExecPlan make_plan(const std::vector<std::string>& argv, const std::string& cwd, std::vector<std::string> env) {
  if (argv.empty()) throw std::runtime_error("no command given");
  ExecPlan plan;
  plan.args = argv;
  plan.env = std::move(env);
  plan.cwd = cwd;
  plan.path = find_program(argv[0], plan.env);
  for (auto& a : plan.args) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  for (auto& e : plan.env) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  return plan;
}

// In the child after fork: async-signal-safe calls only.
[[noreturn]] void exec_child(const ExecPlan& plan, int error_fd) {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Descriptors the test process left without close-on-exec (another
  // session's master among them) must not reach the program.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ExecFailure failure{1, 0};
  if (plan.cwd.empty() || ::chdir(plan.cwd.c_str()) == 0) {
    failure.stage = 2;
    ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  }
  failure.error = errno;
  [[maybe_unused]] auto n = ::write(error_fd, &failure, sizeof failure);
  ::_exit(127);
}

[[noreturn]] void child_failed(int error_fd, int stage) {
  ExecFailure failure{stage, errno};
  [[maybe_unused]] auto n = ::write(error_fd, &failure, sizeof failure);
  ::_exit(127);
}

// Waits for the child's report of a failed start; false and a message when it
// did not start. The pipe closes on a successful exec.
bool child_started(int error_fd, const ExecPlan& plan, std::string& message) {
  ExecFailure failure{};
  ssize_t n;
  do n = ::read(error_fd, &failure, sizeof failure);
  while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof failure)) return true;
  static const char* const kStage[] = {"cannot set up the terminal for", "cannot enter the directory for",
                                       "cannot run"};
  message = std::string(kStage[failure.stage]) + " " + plan.path + (failure.stage == 1 ? " (" + plan.cwd + ")" : "") +
            ": " + std::strerror(failure.error);
  return false;
}

void ignore_sigpipe_once() {
  // A program that ends without reading its input must not kill the test
  // with SIGPIPE; the children get the default action back.
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// ------------------------------------------------------------ terminal modes

// A flag or a multi-bit field (CSIZE, the delays) of one termios word.
struct FlagName {
  tcflag_t mask;
  const char* name;
};

const FlagName kIflags[] = {{IGNBRK, "IGNBRK"}, {BRKINT, "BRKINT"},   {IGNPAR, "IGNPAR"}, {PARMRK, "PARMRK"},
                            {INPCK, "INPCK"},   {ISTRIP, "ISTRIP"},   {INLCR, "INLCR"},   {IGNCR, "IGNCR"},
                            {ICRNL, "ICRNL"},   {IUCLC, "IUCLC"},     {IXON, "IXON"},     {IXANY, "IXANY"},
                            {IXOFF, "IXOFF"},   {IMAXBEL, "IMAXBEL"}, {IUTF8, "IUTF8"}};
const FlagName kOflags[] = {{OPOST, "OPOST"},   {OLCUC, "OLCUC"}, {ONLCR, "ONLCR"}, {OCRNL, "OCRNL"}, {ONOCR, "ONOCR"},
                            {ONLRET, "ONLRET"}, {OFILL, "OFILL"}, {OFDEL, "OFDEL"}, {NLDLY, "NLDLY"}, {CRDLY, "CRDLY"},
                            {TABDLY, "TABDLY"}, {BSDLY, "BSDLY"}, {VTDLY, "VTDLY"}, {FFDLY, "FFDLY"}};
const FlagName kCflags[] = {{CSIZE, "CSIZE"},   {CSTOPB, "CSTOPB"}, {CREAD, "CREAD"},   {PARENB, "PARENB"},
                            {PARODD, "PARODD"}, {HUPCL, "HUPCL"},   {CLOCAL, "CLOCAL"}, {CRTSCTS, "CRTSCTS"}};
const FlagName kLflags[] = {{ISIG, "ISIG"},       {ICANON, "ICANON"},   {ECHO, "ECHO"},      {ECHOE, "ECHOE"},
                            {ECHOK, "ECHOK"},     {ECHONL, "ECHONL"},   {NOFLSH, "NOFLSH"},  {TOSTOP, "TOSTOP"},
                            {ECHOCTL, "ECHOCTL"}, {ECHOPRT, "ECHOPRT"}, {ECHOKE, "ECHOKE"},  {FLUSHO, "FLUSHO"},
                            {PENDIN, "PENDIN"},   {IEXTEN, "IEXTEN"},   {EXTPROC, "EXTPROC"}};

struct CcName {
  int index;
  const char* name;
};
const CcName kCcNames[] = {{VINTR, "VINTR"},       {VQUIT, "VQUIT"},       {VERASE, "VERASE"},   {VKILL, "VKILL"},
                           {VEOF, "VEOF"},         {VTIME, "VTIME"},       {VMIN, "VMIN"},       {VSWTC, "VSWTC"},
                           {VSTART, "VSTART"},     {VSTOP, "VSTOP"},       {VSUSP, "VSUSP"},     {VEOL, "VEOL"},
                           {VREPRINT, "VREPRINT"}, {VDISCARD, "VDISCARD"}, {VWERASE, "VWERASE"}, {VLNEXT, "VLNEXT"},
                           {VEOL2, "VEOL2"}};

void flag_differences(std::ostringstream& out, const char* field, tcflag_t a, tcflag_t b, const FlagName* names,
                      std::size_t count) {
  tcflag_t named = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const FlagName& f = names[i];
    named |= f.mask;
    if ((a & f.mask) == (b & f.mask)) continue;
    if ((f.mask & (f.mask - 1)) == 0) {  // one bit: on or off
      out << field << " " << f.name << (b & f.mask ? " turned on" : " turned off") << "; ";
    } else {
      out << field << " " << f.name << " 0" << std::oct << (a & f.mask) << " -> 0" << (b & f.mask) << std::dec << "; ";
    }
  }
  if ((a & ~named) != (b & ~named))
    out << field << " other bits 0" << std::oct << (a & ~named) << " -> 0" << (b & ~named) << std::dec << "; ";
}

}  // namespace

// ------------------------------------------------------------ colours

Rgb cga_rgb(int n) {
  static constexpr Rgb kCga[16] = {// clang-format off
      {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
      {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
      {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
      {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
  return n >= 0 && n < 16 ? kCga[n] : Rgb{};
}

int cga_to_ansi(int n) {
  // CGA bit 0 is blue and bit 2 red; ANSI has them the other way round.
  return (n & 0b1010) | ((n & 1) << 2) | ((n >> 2) & 1);
}

Rgb emulator_rgb_of_cga(int n) {
  static const std::vector<Rgb> palette = [] {
    std::unique_ptr<VTerm, void (*)(VTerm*)> vt(vterm_new(25, 80), vterm_free);
    VTermState* state = vterm_obtain_state(vt.get());
    vterm_state_reset(state, 1);
    std::vector<Rgb> colors;
    for (int i = 0; i < 16; ++i) {
      VTermColor c;
      vterm_state_get_palette_color(state, i, &c);
      vterm_state_convert_color_to_rgb(state, &c);
      colors.push_back({c.rgb.red, c.rgb.green, c.rgb.blue});
    }
    return colors;
    // clang-format on
  }();
  return n >= 0 && n < 16 ? palette[cga_to_ansi(n)] : Rgb{};
}

int cga_color_of(const CellColor& color) {
  if (color.is_default) return -1;
  if (color.index >= 0) return color.index < 16 ? cga_to_ansi(color.index) : -1;
  for (int n = 0; n < 16; ++n)
    if (cga_rgb(n) == color.rgb) return n;
  return -1;
}

int cga_attribute_of(const Cell& cell) {
  int fg = cga_color_of(cell.reverse ? cell.bg : cell.fg);
  int bg = cga_color_of(cell.reverse ? cell.fg : cell.bg);
  if (fg < 0 || bg < 0 || bg > 7) return -1;
  return fg | bg << 4 | (cell.blink ? 0x80 : 0);
}

std::string describe(const ExitStatus& status) {
  switch (status.kind) {
    case ExitStatus::Kind::running: return "still running";
    case ExitStatus::Kind::exited: return "exited with status " + std::to_string(status.code);
    case ExitStatus::Kind::signaled:
      return "killed by signal " + std::to_string(status.signal) + " (" + strsignal(status.signal) + ")";
    case ExitStatus::Kind::timed_out: return "did not end in time (killed)";
  }
  return "?";
}

void PrintTo(const ExitStatus& status, std::ostream* os) { *os << describe(status); }

void PrintTo(const Rgb& rgb, std::ostream* os) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb.r, rgb.g, rgb.b);
  *os << text;
}

namespace {
void print_color(const CellColor& c, std::ostream* os) {
  if (c.is_default) {
    *os << "default";
    return;
  }
  int cga = cga_color_of(c);
  if (cga >= 0) *os << "CGA " << cga << " ";
  PrintTo(c.rgb, os);
  if (c.index >= 0) *os << " (index " << c.index << ")";
}
}  // namespace

void PrintTo(const Cell& cell, std::ostream* os) {
  *os << "{\"" << cell.text << "\" fg ";
  print_color(cell.fg, os);
  *os << ", bg ";
  print_color(cell.bg, os);
  if (cell.blink) *os << ", blink";
  if (cell.bold) *os << ", bold";
  if (cell.reverse) *os << ", reverse";
  if (cell.underline) *os << ", underline";
  *os << "}";
}

std::string visible_bytes(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0x1B) {
      out += "\\e";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// ------------------------------------------------------------ cursor answers

CursorReply CursorReply::emulator() { return {}; }

CursorReply CursorReply::never() {
  return {[](const std::string&, int) { return std::vector<ReplyStep>{}; }};
}

CursorReply CursorReply::delayed(Millis delay) {
  return {[delay](const std::string& answer, int) { return std::vector<ReplyStep>{{delay, answer}}; }};
}

CursorReply CursorReply::custom(std::string bytes, Millis delay) {
  return {[bytes, delay](const std::string&, int) { return std::vector<ReplyStep>{{delay, bytes}}; }};
}

CursorReply CursorReply::split(std::size_t at, Millis gap, std::string between) {
  return {[at, gap, between](const std::string& answer, int) {
    std::size_t cut = std::min(at, answer.size());
    std::vector<ReplyStep> steps{{0ms, answer.substr(0, cut)}};
    if (!between.empty()) {
      steps.push_back({gap, between});
      steps.push_back({0ms, answer.substr(cut)});
    } else {
      steps.push_back({gap, answer.substr(cut)});
    }
    return steps;
  }};
}

CursorReply CursorReply::steps(Plan plan) { return {std::move(plan)}; }

// ------------------------------------------------------------ the session

struct EmulatorCallbacks {
  static void output(const char* bytes, std::size_t length, void* user) {
    static_cast<VtSession*>(user)->pending_answers_.emplace_back(bytes, length);
  }

  static int property(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<VtSession*>(user)->cursor_visible_ = value->boolean != 0;
    return 1;
  }

  static int push_line(int cols, const VTermScreenCell* cells, void* user) {
    std::string line;
    for (int i = 0; i < cols; ++i) line += cell_text(cells[i]);
    static_cast<VtSession*>(user)->scrollback_.push_back(trim_blanks(line));
    return 1;
  }

  static const VTermScreenCallbacks* screen() {
    static const VTermScreenCallbacks callbacks = [] {
      VTermScreenCallbacks c{};
      c.settermprop = property;
      c.sb_pushline = push_line;
      return c;
    }();
    return &callbacks;
  }
};

void VtSession::VTermDeleter::operator()(VTerm* vt) const { vterm_free(vt); }

VtSession::VtSession(SessionOptions options)
    : rows_(options.rows), cols_(options.cols), reply_(options.reply), mode_reports_(options.mode_reports) {
  if (rows_ < 1 || cols_ < 1) throw std::runtime_error("the screen needs at least one row and one column");
  if (options.start_row < 1 || options.start_row > rows_ || options.start_col < 1 || options.start_col > cols_)
    throw std::runtime_error("the start position lies outside the screen");
  ignore_sigpipe_once();
  prepare_screen(options);
  start(options);
}

VtSession::~VtSession() {
  if (!reaped_ && pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    try_reap(true);
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  if (master_ >= 0) ::close(master_);
}

void VtSession::prepare_screen(const SessionOptions& options) {
  vt_.reset(vterm_new(rows_, cols_));
  vterm_set_utf8(vt_.get(), 1);
  vterm_output_set_callback(vt_.get(), EmulatorCallbacks::output, this);
  screen_ = vterm_obtain_screen(vt_.get());
  state_ = vterm_obtain_state(vt_.get());
  vterm_screen_set_callbacks(screen_, EmulatorCallbacks::screen(), this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);

  std::string setup = options.initial_screen;
  if (setup.empty() && (options.start_row > 1 || options.start_col > 1)) {
    for (int row = 1; row < options.start_row; ++row) setup += "shell line " + std::to_string(row) + "\r\n";
    std::string prompt = "shell line " + std::to_string(options.start_row);
    prompt.resize(options.start_col - 1, ' ');
    setup += prompt;
    setup += "\x1b[" + std::to_string(options.start_row) + ";" + std::to_string(options.start_col) + "H";
  }
  vterm_input_write(vt_.get(), setup.data(), setup.size());
  pending_answers_.clear();
}

void VtSession::start(const SessionOptions& options) {
  ExecPlan plan = make_plan(options.argv, options.cwd,
                            child_environment(true, options.truecolor, options.env_set, options.env_unset));

  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) fail_setup("posix_openpt");
  char name[128];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0)
    fail_setup("pseudo-terminal set-up");
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) fail_setup(std::string("open ") + name);
  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(cols_);
  ::ioctl(slave, TIOCSWINSZ, &size);
  if (options.adjust_termios) {
    termios modes;
    ::tcgetattr(slave, &modes);
    options.adjust_termios(modes);
    if (::tcsetattr(slave, TCSANOW, &modes) != 0) fail_setup("tcsetattr");
  }
  ::tcgetattr(master_, &termios_at_start_);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) fail_setup("pipe");
  pid_ = ::fork();
  if (pid_ < 0) fail_setup("fork");
  if (pid_ == 0) {
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) < 0) child_failed(error_pipe[1], 0);
    for (int fd = 0; fd < 3; ++fd)
      if (::dup2(slave, fd) < 0) child_failed(error_pipe[1], 0);
    if (slave > 2) ::close(slave);
    exec_child(plan, error_pipe[1]);
  }
  ::close(slave);
  ::close(error_pipe[1]);
  std::string message;
  bool started = child_started(error_pipe[0], plan, message);
  ::close(error_pipe[0]);
  if (!started) {
    try_reap(true);
    throw std::runtime_error(message);
  }
  pidfd_ = pidfd_open(pid_);
}

void VtSession::feed(const char* bytes, std::size_t length) {
  raw_.append(bytes, length);
  vterm_input_write(vt_.get(), bytes, length);
  // The emulator answered whatever the bytes asked; the cursor answers go by
  // the test's plan, the others back at once.
  auto now = Clock::now();
  for (std::string& answer : pending_answers_) {
    std::vector<ReplyStep> steps;
    if (is_cursor_report(answer)) {
      ++queries_;
      steps = reply_.plan ? reply_.plan(answer, queries_) : std::vector<ReplyStep>{{0ms, answer}};
    } else if (!mode_reports_ && answer.size() > 2 && answer.compare(answer.size() - 2, 2, "$y") == 0) {
      continue;
    } else {
      steps = {{0ms, answer}};
    }
    auto due = now;
    for (ReplyStep& step : steps) {
      due += step.after;
      auto at = std::upper_bound(scheduled_.begin(), scheduled_.end(), due,
                                 [](Clock::time_point t, const Scheduled& s) { return t < s.due; });
      scheduled_.insert(at, Scheduled{due, std::move(step.bytes)});
    }
  }
  pending_answers_.clear();
}

void VtSession::read_available() {
  char buffer[65536];
  while (master_ >= 0 && !eof_) {
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      feed(buffer, static_cast<std::size_t>(n));
      last_activity_ = Clock::now();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      eof_ = true;  // EIO: no slave descriptor is left open
    }
  }
}

void VtSession::write_master(std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (master_ < 0) throw std::runtime_error("the terminal was closed");
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN)
      throw std::runtime_error(std::string("write to the terminal: ") + std::strerror(errno));
    if (eof_) throw std::runtime_error("nothing reads the terminal any more: the program has ended");
    if (Clock::now() >= deadline) throw std::runtime_error("the program does not read its input");
    // The input queue is full: keep reading the output meanwhile, or a
    // program that writes before it reads would never drain it.
    pollfd fd{master_, POLLOUT | POLLIN, 0};
    ::poll(&fd, 1, 10);
    if (fd.revents & (POLLIN | POLLHUP)) read_available();
  }
}

void VtSession::write_due_replies() {
  while (!scheduled_.empty() && scheduled_.front().due <= Clock::now()) {
    std::string bytes = std::move(scheduled_.front().bytes);
    scheduled_.erase(scheduled_.begin());
    // An answer that comes after the program has ended has nowhere to go,
    // as on a real terminal.
    if (master_ < 0 || eof_ || reaped_) continue;
    try {
      write_master(bytes, Clock::now() + kDefaultWait);
    } catch (const std::exception& e) {
      if (!eof_) ADD_FAILURE() << "could not answer " << quoted(bytes) << ": " << e.what();
    }
  }
}

void VtSession::send(std::string_view bytes) {
  if (master_ < 0) {
    ADD_FAILURE() << "send(" << quoted(bytes) << ") after the terminal was closed";
    return;
  }
  try {
    write_master(bytes, Clock::now() + kDefaultWait);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "send(" << quoted(bytes) << "): " << e.what() << "\n" << screen_dump();
  }
}

void VtSession::try_reap(bool block) {
  if (reaped_ || pid_ <= 0) return;
  int st = 0;
  pid_t r;
  do r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r != pid_) return;
  reaped_ = true;
  status_ = status_from_wait(st);
  last_activity_ = Clock::now();
  if (pidfd_ >= 0) {
    ::close(pidfd_);
    pidfd_ = -1;
  }
}

bool VtSession::finished() const {
  return reaped_ && (eof_ || master_ < 0 || Clock::now() - last_activity_ >= kDrainGrace);
}

bool VtSession::run_until(Clock::time_point deadline, const std::function<bool()>& done, Millis recheck) {
  for (;;) {
    write_due_replies();
    if (done && done()) return true;
    if (finished()) return false;
    auto now = Clock::now();
    if (now >= deadline) return false;

    auto wake = deadline;
    if (!scheduled_.empty()) wake = std::min(wake, scheduled_.front().due);
    if (reaped_) wake = std::min(wake, last_activity_ + kDrainGrace);
    if (!reaped_ && pidfd_ < 0) wake = std::min(wake, now + 10ms);  // no pidfd: look now and then
    if (recheck > 0ms) wake = std::min(wake, now + recheck);

    pollfd fds[2];
    nfds_t count = 0;
    if (master_ >= 0 && !eof_) fds[count++] = {master_, POLLIN, 0};
    if (!reaped_ && pidfd_ >= 0) fds[count++] = {pidfd_, POLLIN, 0};
    int ms = std::max(milliseconds_until(wake), wake > now ? 1 : 0);
    if (::poll(fds, count, ms) > 0 && master_ >= 0 && !eof_ && fds[0].revents) read_available();
    if (!reaped_) try_reap(false);
  }
}

testing::AssertionResult VtSession::wait_for(const std::function<bool()>& done, Millis timeout, std::string_view what) {
  // The condition may look at more than the screen (the foreground job, a
  // file), which changes without any output: look again every few ms.
  return wait_until(done, timeout, what, 5ms);
}

testing::AssertionResult VtSession::wait_until(const std::function<bool()>& done, Millis timeout, std::string_view what,
                                               Millis recheck) {
  if (run_until(Clock::now() + timeout, done, recheck)) return testing::AssertionSuccess();
  auto failure = testing::AssertionFailure() << what;
  if (finished())
    failure << ": the program ended (" << describe(status_) << ") first";
  else
    failure << ": not within " << timeout.count() << " ms";
  return failure << "\n" << screen_dump();
}

testing::AssertionResult VtSession::wait_for_text(std::string_view text, Millis timeout) {
  auto shown = [&] {
    for (int row = 1; row <= rows_; ++row)
      if (row_text(row, Blanks::keep).find(text) != std::string::npos) return true;
    return false;
  };
  return wait_until(shown, timeout, "the text \"" + std::string(text) + "\" on the screen", 0ms);
}

testing::AssertionResult VtSession::wait_for_query(int count, Millis timeout) {
  return wait_until([&] { return queries_ >= count; }, timeout,
                    std::to_string(count) + " cursor-position " + (count == 1 ? "query" : "queries"), 0ms);
}

ExitStatus VtSession::wait_exit(Millis timeout) {
  run_until(Clock::now() + timeout, [&] { return finished(); });
  if (!reaped_) {
    ADD_FAILURE() << "the program did not end within " << timeout.count() << " ms; killed\n" << screen_dump();
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    try_reap(true);
    status_ = {ExitStatus::Kind::timed_out, 0, 0};
  }
  return status_;
}

void VtSession::pump(Millis duration) { run_until(Clock::now() + duration, nullptr); }

Cell VtSession::cell(int row, int col) const {
  Cell result;
  if (row < 1 || row > rows_ || col < 1 || col > cols_) {
    ADD_FAILURE() << "cell(" << row << ", " << col << ") lies outside the " << rows_ << "x" << cols_ << " screen";
    return result;
  }
  VTermScreenCell c;
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
  result.text = cell_text(c);
  result.width = result.text.empty() ? 0 : c.width;
  result.blink = c.attrs.blink;
  result.bold = c.attrs.bold;
  result.reverse = c.attrs.reverse;
  result.underline = c.attrs.underline != 0;
  auto convert = [&](VTermColor color, bool is_default) {
    CellColor out;
    out.is_default = is_default;
    out.index = !is_default && VTERM_COLOR_IS_INDEXED(&color) ? color.indexed.idx : -1;
    vterm_screen_convert_color_to_rgb(screen_, &color);
    out.rgb = {color.rgb.red, color.rgb.green, color.rgb.blue};
    return out;
  };
  result.fg = convert(c.fg, VTERM_COLOR_IS_DEFAULT_FG(&c.fg));
  result.bg = convert(c.bg, VTERM_COLOR_IS_DEFAULT_BG(&c.bg));
  return result;
}

std::string VtSession::row_text(int row, Blanks blanks) const {
  if (row < 1 || row > rows_) {
    ADD_FAILURE() << "row " << row << " lies outside the " << rows_ << "-row screen";
    return {};
  }
  std::string text;
  for (int col = 0; col < cols_; ++col) {
    VTermScreenCell c;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col}, &c);
    text += cell_text(c);
  }
  return blanks == Blanks::trim ? trim_blanks(std::move(text)) : text;
}

VtSession::Cursor VtSession::cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return {pos.row + 1, pos.col + 1, cursor_visible_};
}

std::string VtSession::cursor_report() const {
  Cursor c = cursor();
  return "\x1b[" + std::to_string(c.row) + ";" + std::to_string(c.col) + "R";
}

std::string VtSession::screen_text() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row) text += row_text(row) + "\n";
  return text;
}

std::string VtSession::screen_dump() const {
  std::ostringstream out;
  Cursor c = cursor();
  out << "screen " << rows_ << "x" << cols_ << ", cursor at row " << c.row << " column " << c.col
      << (c.visible ? " (shown)" : " (hidden)") << ", program " << describe(status_) << ":\n";
  for (int row = 1; row <= rows_; ++row) {
    char number[16];
    std::snprintf(number, sizeof number, "%3d|", row);
    out << number << row_text(row) << "\n";
  }
  constexpr std::size_t kTail = 400;
  std::string_view tail(raw_);
  if (tail.size() > kTail) tail = tail.substr(tail.size() - kTail);
  out << "last output bytes (" << raw_.size() << " in all): \"" << visible_bytes(tail) << "\"";
  return out.str();
}

termios VtSession::termios_now() const {
  termios modes{};
  if (master_ < 0) {
    ADD_FAILURE() << "termios_now() after the terminal was closed";
    return modes;
  }
  if (::tcgetattr(master_, &modes) != 0) ADD_FAILURE() << "tcgetattr on the master: " << std::strerror(errno);
  return modes;
}

testing::AssertionResult VtSession::terminal_settings_unchanged() const {
  std::string diff = termios_differences(termios_at_start_, termios_now());
  if (diff.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the terminal's modes changed: " << diff;
}

pid_t VtSession::foreground_pgrp() const { return master_ >= 0 ? ::tcgetpgrp(master_) : -1; }

std::string VtSession::foreground_command() const {
  pid_t group = foreground_pgrp();
  if (group <= 0) return {};
  std::ifstream comm("/proc/" + std::to_string(group) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

void VtSession::kill(int signal) const {
  if (!reaped_ && pid_ > 0) ::kill(pid_, signal);
}

void VtSession::close_master() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
  scheduled_.clear();
}

std::string termios_differences(const termios& a, const termios& b) {
  std::ostringstream out;
  flag_differences(out, "c_iflag", a.c_iflag, b.c_iflag, kIflags, std::size(kIflags));
  flag_differences(out, "c_oflag", a.c_oflag, b.c_oflag, kOflags, std::size(kOflags));
  flag_differences(out, "c_cflag", a.c_cflag, b.c_cflag, kCflags, std::size(kCflags));
  flag_differences(out, "c_lflag", a.c_lflag, b.c_lflag, kLflags, std::size(kLflags));
  for (int i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] == b.c_cc[i]) continue;
    const char* name = nullptr;
    for (const CcName& n : kCcNames)
      if (n.index == i) name = n.name;
    out << "c_cc[" << (name ? name : std::to_string(i).c_str()) << "] " << int(a.c_cc[i]) << " -> " << int(b.c_cc[i])
        << "; ";
  }
  if (cfgetispeed(&a) != cfgetispeed(&b)) out << "input speed " << cfgetispeed(&a) << " -> " << cfgetispeed(&b) << "; ";
  if (cfgetospeed(&a) != cfgetospeed(&b))
    out << "output speed " << cfgetospeed(&a) << " -> " << cfgetospeed(&b) << "; ";
  std::string text = out.str();
  if (text.size() >= 2) text.resize(text.size() - 2);
  return text;
}

// ------------------------------------------------------------ without a terminal

PipedResult run_piped(std::vector<std::string> argv, std::string cwd, std::string stdin_bytes) {
  PipedOptions options;
  options.argv = std::move(argv);
  options.cwd = std::move(cwd);
  options.stdin_bytes = std::move(stdin_bytes);
  return run_piped(options);
}

namespace {

// A program started with its standard input, output and error on pipes: the
// test's ends of them, and the program.
struct PipedChild {
  pid_t pid = -1;
  int stdin_fd = -1;          // written to, then closed for end of file
  int readers[2] = {-1, -1};  // standard output, standard error
  int pidfd = -1;             // readable once the program has ended; -1 without pidfd_open
};

// Starts the program in a session of its own, with no controlling terminal;
// throws std::runtime_error when it cannot be started.
PipedChild spawn_piped(const PipedOptions& options) {
  ExecPlan plan =
      make_plan(options.argv, options.cwd, child_environment(false, false, options.env_set, options.env_unset));
  int in[2], out[2], err[2], error_pipe[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(error_pipe, O_CLOEXEC))
    fail_setup("pipe");
  pid_t pid = ::fork();
  if (pid < 0) fail_setup("fork");
  if (pid == 0) {
    // A session of its own: no controlling terminal, so /dev/tty fails too.
    if (::setsid() < 0 || ::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0)
      child_failed(error_pipe[1], 0);
    exec_child(plan, error_pipe[1]);
  }
  for (int fd : {in[0], out[1], err[1], error_pipe[1]}) ::close(fd);
  std::string message;
  bool started = child_started(error_pipe[0], plan, message);
  ::close(error_pipe[0]);
  if (!started) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error(message);
  }
  for (int fd : {in[1], out[0], err[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return {pid, in[1], {out[0], err[0]}, pidfd_open(pid)};
}

// Reads whatever the pipe holds into `sink`; closes it at its end. True
// when something was read.
bool drain(int& fd, std::string& sink) {
  bool got = false;
  while (fd >= 0) {
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<std::size_t>(n));
      got = true;
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      break;
    } else {
      ::close(fd);
      fd = -1;
    }
  }
  return got;
}

// Writes what the pipe takes of `to_write`; closes it when all is written or
// the program has closed its input.
void feed_stdin(int& fd, std::string_view& to_write) {
  while (fd >= 0) {
    ssize_t n = ::write(fd, to_write.data(), to_write.size());
    if (n > 0) to_write.remove_prefix(static_cast<std::size_t>(n));
    if ((n < 0 && errno != EAGAIN && errno != EINTR) || to_write.empty()) {
      ::close(fd);
      fd = -1;
    }
    if (n <= 0) break;
  }
}

// Feeds the input and collects the output until the program has ended and
// its output is read (or no byte came for kDrainGrace since), or the timeout
// passes: then kills it and fails the test. Closes every descriptor.
PipedResult pump_piped(PipedChild& child, std::string_view to_write, Millis timeout) {
  PipedResult result;
  std::string* sinks[2] = {&result.out, &result.err};
  if (to_write.empty()) {
    ::close(child.stdin_fd);
    child.stdin_fd = -1;
  }
  bool reaped = false;
  auto deadline = Clock::now() + timeout;
  auto last_activity = Clock::now();
  for (;;) {
    if (!reaped) {
      int st;
      if (::waitpid(child.pid, &st, WNOHANG) == child.pid) {
        reaped = true;
        result.status = status_from_wait(st);
        last_activity = Clock::now();
      }
    }
    bool open_readers = child.readers[0] >= 0 || child.readers[1] >= 0;
    if (reaped && (!open_readers || Clock::now() - last_activity >= kDrainGrace)) break;
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "the piped program did not end within " << timeout.count() << " ms; killed";
      ::kill(-child.pid, SIGKILL);
      ::kill(child.pid, SIGKILL);
      if (!reaped) ::waitpid(child.pid, nullptr, 0);
      result.status = {ExitStatus::Kind::timed_out, 0, 0};
      break;
    }
    pollfd fds[4];
    nfds_t count = 0;
    for (int fd : child.readers)
      if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    if (child.stdin_fd >= 0) fds[count++] = {child.stdin_fd, POLLOUT, 0};
    if (!reaped && child.pidfd >= 0) fds[count++] = {child.pidfd, POLLIN, 0};
    auto wake = deadline;
    if (reaped) wake = std::min(wake, last_activity + kDrainGrace);
    if (!reaped && child.pidfd < 0) wake = std::min(wake, Clock::now() + 10ms);
    ::poll(fds, count, std::max(milliseconds_until(wake), 1));

    for (int i = 0; i < 2; ++i)
      if (drain(child.readers[i], *sinks[i])) last_activity = Clock::now();
    feed_stdin(child.stdin_fd, to_write);
  }
  for (int fd : {child.stdin_fd, child.readers[0], child.readers[1], child.pidfd})
    if (fd >= 0) ::close(fd);
  return result;
}

}  // namespace

PipedResult run_piped(const PipedOptions& options) {
  ignore_sigpipe_once();
  PipedChild child = spawn_piped(options);
  return pump_piped(child, options.stdin_bytes, options.timeout);
}

// ------------------------------------------------------------ scratch directory

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/termio-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) fail_setup("mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  if (error) std::fprintf(stderr, "warning: could not remove %s: %s\n", path_.c_str(), error.message().c_str());
}

std::string TempDir::path(std::string_view name) const { return path_ + "/" + std::string(name); }

void TempDir::write_file(std::string_view name, std::string_view bytes) const {
  std::ofstream file(path(name), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) ADD_FAILURE() << "could not write " << path(name);
}

std::optional<std::string> TempDir::read_file(std::string_view name) const {
  std::ifstream file(path(name), std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

bool TempDir::exists(std::string_view name) const {
  std::error_code error;
  return std::filesystem::symlink_status(path(name), error).type() != std::filesystem::file_type::not_found && !error;
}

std::vector<std::string> TempDir::files() const {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path_, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace termio_test
