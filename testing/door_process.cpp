#include "testing/door_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/dropfiles.h"

namespace door_testing {

namespace {

// The door's exit code when its link cannot be had (a port in use).
constexpr int kExitComSetting = 78;
// Tries at a telnet port that another process took first.
constexpr int kPortTries = 8;

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

long ProcFigure(pid_t pid, const std::string& file, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}

long ProcStatus(pid_t pid, const std::string& field) { return ProcFigure(pid, "status", field); }

void ExpectSameModes(const termios& before, const termios& after, const std::string& what) {
  EXPECT_EQ(after.c_lflag, before.c_lflag) << what << ": local modes (ECHO, ICANON, ISIG)";
  EXPECT_EQ(after.c_iflag, before.c_iflag) << what << ": input modes";
  EXPECT_EQ(after.c_oflag, before.c_oflag) << what << ": output modes";
  EXPECT_NE(after.c_lflag & ECHO, 0u) << what;
  EXPECT_NE(after.c_lflag & ICANON, 0u) << what;
}

Outcome Decode(int status) {
  Outcome o;
  if (WIFEXITED(status)) {
    o.exited = true;
    o.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    o.signal = WTERMSIG(status);
  }
  return o;
}

Node::Node(const std::string& first_question, int seconds_left) {
  char tmpl[] = "/tmp/quibbet-node-XXXXXX";
  dir_ = mkdtemp(tmpl);
  DoorSysValues v;
  v.name = "Jane Caller";
  v.seconds = std::to_string(seconds_left);
  Write("DOOR.SYS", DoorSysFile(v));
  std::string questions = first_question + "\r\n";
  for (int i = 2; i <= 50; ++i) questions += "Have you ever tested question " + std::to_string(i) + "?\r\n";
  Write("QUESTION.DAT", questions);
}

Node::~Node() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Node::Write(const std::string& name, const std::string& content) const {
  std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
}

void Node::UseDropFile(const std::string& name, const std::string& content) {
  Write(name, content);
  drop_name_ = name;
}

std::string Node::Log() const { return ReadWhole(LogPath()); }

bool Node::WaitLog(const std::string& text) const {
  const std::int64_t end = NowMs() + kWaitSeconds * 1000;
  while (Log().find(text) == std::string::npos) {
    if (NowMs() > end) return false;
    usleep(20000);
  }
  return true;
}

DoorProcess DoorProcess::OnPipes(DoorOptions options, PipesOnly pipes) {
  return {Stdio::kPipes, std::move(options), false, {}, pipes};
}

DoorProcess DoorProcess::OnPty(DoorOptions options, PtyOnly pty) {
  return {Stdio::kPty, std::move(options), false, pty};
}

DoorProcess DoorProcess::OnSocketPair(DoorOptions options) { return {Stdio::kSocketPair, std::move(options), false}; }

DoorProcess DoorProcess::Headless(DoorOptions options) { return {Stdio::kHeadless, std::move(options), false}; }

DoorProcess DoorProcess::OnDevNull(DoorOptions options) { return {Stdio::kDevNull, std::move(options), false}; }

DoorProcess DoorProcess::On(Stdio stdio, DoorOptions options, PtyOnly pty) {
  return {stdio, std::move(options), false, pty};
}

std::unique_ptr<DoorProcess> DoorProcess::New(Stdio stdio, DoorOptions options) {
  return std::unique_ptr<DoorProcess>(new DoorProcess(stdio, std::move(options), false));
}

DoorProcess::DoorProcess(Stdio stdio, DoorOptions options, bool start_later, PtyOnly pty, PipesOnly pipes)
    : stdio_(stdio), options_(std::move(options)), pty_(pty), pipes_(pipes) {
  signal(SIGPIPE, SIG_IGN);
  Prepare();
  if (!start_later) Start();
}

DoorProcess::~DoorProcess() {
  KillAndReap();
  CloseCaller();
  for (int* fd : {&errors_fd_, &slave_, &local_master_, &local_slave_, &child_in_, &child_out_, &child_err_})
    CloseFd(*fd);
  if (!options_.keep_handed)
    for (auto& [fd, as] : options_.handed) CloseFd(fd);
}

// The test's ends and the door's ends of every line, before any start.
void DoorProcess::Prepare() {
  winsize ws{};
  ws.ws_row = options_.rows;
  ws.ws_col = options_.cols;
  int err[2] = {-1, -1};
  const auto errors_pipe = [&] {
    if (pipe2(err, O_CLOEXEC) != 0) return;
    errors_fd_ = err[0];
    child_err_ = err[1];
  };
  switch (stdio_) {
    case Stdio::kPipes: {
      int in[2], out[2];
      if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
      child_in_ = in[0];
      to_door_ = in[1];
      from_door_ = out[0];
      child_out_ = out[1];
      errors_pipe();
      if (pipes_.stuck_caller) {
        fcntl(child_out_, F_SETFL, O_NONBLOCK);
        const std::string block(4096, 'x');
        while (write(child_out_, block.data(), block.size()) > 0) {
        }
        fcntl(child_out_, F_SETFL, 0);
      }
      break;
    }
    case Stdio::kPty: {
      int master = -1;
      if (openpty(&master, &slave_, nullptr, nullptr, &ws) != 0) return;
      fcntl(master, F_SETFD, FD_CLOEXEC);
      fcntl(slave_, F_SETFD, FD_CLOEXEC);
      tcgetattr(slave_, &before_);
      to_door_ = from_door_ = master;
      if (pty_.errors_apart) errors_pipe();
      break;
    }
    case Stdio::kSocketPair: {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
      to_door_ = from_door_ = sv[0];
      child_in_ = child_out_ = sv[1];
      errors_pipe();
      break;
    }
    case Stdio::kHeadless:
      errors_pipe();
      break;
    case Stdio::kDevNull:
      break;
  }
  if (options_.local_screen && openpty(&local_master_, &local_slave_, nullptr, nullptr, &ws) == 0) {
    fcntl(local_master_, F_SETFD, FD_CLOEXEC);
    fcntl(local_slave_, F_SETFD, FD_CLOEXEC);
    tcgetattr(local_slave_, &local_before_);
    local_path_ = ttyname(local_slave_);
  }
}

void DoorProcess::Start() {
  if (options_.telnet == Telnet::kNo) {
    Launch();
  } else {
    // A port is only free until somebody takes it: the door gets a fresh
    // one and is known to listen there when ListensOn says so. A door that
    // found its port taken ends on its link setting, and starts again on
    // another; the log of that run goes with it.
    for (int tries = 0; tries < kPortTries; ++tries) {
      port_ = tries == 0 && options_.telnet_first_port != 0 ? options_.telnet_first_port : UnusedPort();
      if (!Launch()) break;
      bool listening = false;
      const std::int64_t end = NowMs() + kWaitSeconds * 1000;
      while (NowMs() < end && !(listening = ListensOn(pid_, port_)) && !Reaped(WNOHANG)) Pump(10);
      if (listening || !reaped_ || Decode(status_).code != kExitComSetting) break;
      output_.clear();
      errors_.clear();
      local_.clear();
      for (const std::string& e : options_.env)
        if (e.rfind("QUIBBET_LOG=", 0) == 0) std::remove(e.substr(12).c_str());
    }
    if (options_.telnet == Telnet::kCaller && !reaped_) to_door_ = from_door_ = ConnectWhenListening(port_);
  }
  // The door holds the only copies of its ends: a caller's close, or the
  // door's, must reach the other side.
  for (int* fd : {&child_in_, &child_out_, &child_err_}) CloseFd(*fd);
  if (!options_.keep_handed)
    for (auto& [fd, as] : options_.handed) CloseFd(fd);
}

// Forks the door; false when no process could be had.
bool DoorProcess::Launch() {
  // Where each of the door's descriptors comes from: {fd here, fd there}.
  std::vector<std::pair<int, int>> fds;
  switch (stdio_) {
    case Stdio::kPty:
      for (int fd = 0; fd < 3; ++fd) fds.push_back({slave_, fd});
      if (pty_.errors_apart) fds[2].first = child_err_;
      break;
    case Stdio::kHeadless:
      fds = {{-1, 0}, {child_err_, 1}, {child_err_, 2}};
      break;
    case Stdio::kDevNull:
      fds = {{-1, 0}, {-1, 1}, {-1, 2}};
      break;
    default:
      fds = {{child_in_, 0}, {child_out_, 1}, {child_err_, 2}};
  }
  for (const auto& h : options_.handed) fds.push_back(h);
  reaped_ = false;
  pid_ = fork();
  if (pid_ == 0) InChild(fds);
  return pid_ > 0;
}

void DoorProcess::InChild(const std::vector<std::pair<int, int>>& fds) {
  setsid();
  // Every source out of the way first, so that no target overwrites one
  // still to be copied.
  const int null = open("/dev/null", O_RDWR);
  std::vector<std::pair<int, int>> moved;
  for (const auto& [from, to] : fds) moved.push_back({fcntl(from >= 0 ? from : null, F_DUPFD, 256), to});
  for (const auto& [from, to] : moved) dup2(from, to);
  const auto wanted = [&](int fd) {
    if (fd < 3) return true;
    for (const auto& [from, to] : fds)
      if (to == fd) return true;
    return false;
  };
  for (int fd = 3; fd < 1024; ++fd)
    if (!wanted(fd)) close(fd);
  if (stdio_ == Stdio::kPty) ioctl(0, TIOCSCTTY, 0);
  if (options_.no_stderr) close(2);
  for (int fd : options_.closed) close(fd);
  for (const auto& [resource, value] : options_.limits) {
    const rlimit l{value, value};
    setrlimit(resource, &l);
  }
  if (!options_.dir.empty() && chdir(options_.dir.c_str()) != 0) _exit(126);

  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8", "HOME=/tmp"};
  std::vector<std::string> settings = options_.env;
  if (options_.telnet != Telnet::kNo)
    settings.push_back("QUIBBET_COM1=" + options_.telnet_setting + std::to_string(port_));
  for (const std::string& e : settings) {
    const std::string name = e.substr(0, e.find('='));
    std::erase_if(env, [&](const std::string& a) { return a.compare(0, name.size() + 1, name + "=") == 0; });
    if (e.find('=') != std::string::npos) env.push_back(e);
  }
  std::vector<std::string> args = options_.wrapper;
  args.push_back(options_.program.empty() ? QUIBBET_BINARY : options_.program);
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  execvpe(argv[0], argv.data(), envp.data());
  _exit(127);
}

bool DoorProcess::Reaped(int wait_flags) {
  if (reaped_ || pid_ <= 0) return reaped_;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, wait_flags);
  if (r == pid_) {
    reaped_ = true;
    status_ = status;
  }
  return reaped_;
}

void DoorProcess::KillAndReap() {
  if (pid_ <= 0 || Reaped(WNOHANG)) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  Reaped(0);
}

std::string DoorProcess::Shown() const {
  return Visible(options_.telnet_wire || options_.telnet == Telnet::kCaller ? TelnetData(output_) : output_);
}

// Reads every side (a door writing to one must never wait on another the
// test does not read) until text shows on the one named.
bool DoorProcess::WaitOn(Side side, const std::string& text, std::size_t from, int wait_seconds) {
  const std::int64_t end = NowMs() + wait_seconds * 1000;
  for (;;) {
    const bool open = side == Side::kCaller ? from_door_ >= 0 : side == Side::kErrors ? errors_fd_ >= 0 : read_local_;
    const std::string shown = side == Side::kCaller ? Shown() : Visible(side == Side::kErrors ? errors_ : local_);
    if (shown.find(text, from) != std::string::npos) return true;
    if (!open || NowMs() > end) return false;
    Pump(50);
  }
}

bool DoorProcess::WaitFor(const std::string& text) { return WaitOn(Side::kCaller, text, 0); }

bool DoorProcess::WaitForNext(const std::string& text, int wait_seconds) {
  if (!WaitOn(Side::kCaller, text, seen_, wait_seconds)) return false;
  seen_ = Shown().find(text, seen_) + text.size();
  return true;
}

::testing::AssertionResult DoorProcess::PlayTo(const std::string& text, int wait_seconds) {
  if (WaitForNext(text, wait_seconds)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\" never came; the caller was shown:\n"
                                       << Shown().substr(seen_) << "\nstderr:\n"
                                       << errors_;
}

::testing::AssertionResult DoorProcess::ToAgeWarning() { return PlayTo("Press Y to continue"); }

::testing::AssertionResult DoorProcess::AgreeToAgeWarning(const std::string& key) {
  Send(key);
  return PlayTo("Do you want instructions?");
}

::testing::AssertionResult DoorProcess::SkipInstructions(const std::string& key) {
  Send(key);
  return PlayTo("Question #1 ");
}

Outcome DoorProcess::LeaveFromExitScreen(const std::string& key) {
  const ::testing::AssertionResult shown = PlayTo("Press any key");
  if (!shown) {
    ADD_FAILURE() << "no exit screen: " << shown.message();
    return {};
  }
  Send(key);
  return Finish();
}

Outcome DoorProcess::DeclineAndLeave() {
  Send("N");
  return LeaveFromExitScreen();
}

bool DoorProcess::WaitErrors(const std::string& text) { return WaitOn(Side::kErrors, text, 0); }

bool DoorProcess::WaitLocal(const std::string& text) { return WaitOn(Side::kLocal, text, 0); }

bool DoorProcess::Pump(int wait_ms) {
  std::vector<pollfd> fds;
  std::vector<std::string*> outs;
  const auto add = [&](int fd, std::string* out) {
    if (fd < 0) return;
    fds.push_back({fd, POLLIN, 0});
    outs.push_back(out);
  };
  if (!pipes_.stuck_caller) add(from_door_, &output_);
  add(errors_fd_, &errors_);
  if (read_local_) add(local_master_, &local_);
  if (local_master_ < 0) read_local_ = false;
  if (fds.empty()) {
    usleep(static_cast<useconds_t>(wait_ms) * 1000);
    return false;
  }
  if (poll(fds.data(), fds.size(), wait_ms) <= 0) return false;
  bool read_any = false;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    const std::size_t before = outs[i]->size();
    const bool more = ReadSome(fds[i].fd, *outs[i], 0);
    read_any = read_any || outs[i]->size() != before;
    if (!more) {
      // Its end: nothing more comes that way.
      if (outs[i] == &output_) {
        if (from_door_ == to_door_)
          CloseCaller();
        else
          CloseFd(from_door_);
      }
      if (outs[i] == &errors_) CloseFd(errors_fd_);
      if (outs[i] == &local_) read_local_ = false;
    }
  }
  return read_any;
}

void DoorProcess::Send(const std::string& bytes) {
  EXPECT_EQ(write(to_door_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void DoorProcess::SendLocal(const std::string& bytes) {
  EXPECT_EQ(write(local_master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void DoorProcess::CloseCaller() {
  if (to_door_ == from_door_) from_door_ = -1;
  CloseFd(to_door_);
  CloseFd(from_door_);
}

void DoorProcess::HangUp() { CloseCaller(); }

void DoorProcess::StopReading() {
  if (from_door_ != to_door_) CloseFd(from_door_);
}

void DoorProcess::HangUpLocal() {
  CloseFd(local_master_);
  read_local_ = false;
}

void DoorProcess::StopReadingLocal() {
  read_local_ = false;
  const int fd = open(local_path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
  ASSERT_GE(fd, 0);
  // The kernel moves bytes on to the master's side a little later, which
  // makes room again: full is when a while later nothing more goes in.
  const std::string block(4096, 'x');
  for (bool took = true; took; usleep(50000)) {
    took = false;
    while (write(fd, block.data(), block.size()) > 0) took = true;
  }
  close(fd);
}

void DoorProcess::AdoptCaller(int fd) {
  CloseCaller();
  to_door_ = from_door_ = fd;
}

void DoorProcess::Signal(int sig) {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

std::size_t DoorProcess::Flood(std::size_t total, int budget_ms, const std::function<std::string()>& next) {
  const int flags = fcntl(to_door_, F_GETFL);
  fcntl(to_door_, F_SETFL, flags | O_NONBLOCK);
  std::string chunk;
  std::size_t sent = 0, at = 0;
  std::int64_t next_reading = 0;
  const std::int64_t end = NowMs() + budget_ms;
  for (bool open = true; open && sent < total && NowMs() < end;) {
    if (NowMs() >= next_reading) {
      peak_kib_ = std::max(peak_kib_, ProcStatus(pid_, "VmHWM"));
      next_reading = NowMs() + 200;
    }
    if (at == chunk.size()) {
      chunk = next();
      at = 0;
    }
    pollfd p[2] = {{to_door_, POLLOUT, 0}, {from_door_, POLLIN, 0}};
    if (poll(p, 2, 100) <= 0) continue;
    if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) open = ReadSome(from_door_, output_, 0);
    if ((p[0].revents & POLLOUT) != 0) {
      const ssize_t n = write(to_door_, chunk.data() + at, chunk.size() - at);
      if (n > 0) {
        at += static_cast<std::size_t>(n);
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        open = false;
      }
    } else if ((p[0].revents & (POLLHUP | POLLERR)) != 0) {
      open = false;
    }
  }
  fcntl(to_door_, F_SETFL, flags);
  peak_kib_ = std::max(peak_kib_, ProcStatus(pid_, "VmHWM"));
  return sent;
}

Outcome DoorProcess::Finish() {
  const std::int64_t end = NowMs() + kWaitSeconds * 1000;
  while (!Reaped(WNOHANG)) {
    if (NowMs() > end) return {};
    Pump(20);
  }
  while (Pump(0)) {
  }
  return Decode(status_);
}

bool DoorProcess::StillRunningAfter(int ms) {
  const std::int64_t end = NowMs() + ms;
  while (NowMs() < end) {
    if (Reaped(WNOHANG)) return false;
    Pump(20);
  }
  return true;
}

bool DoorProcess::WaitUntilAsleep(bool one_fd) {
  const std::int64_t end = NowMs() + kWaitSeconds * 1000;
  const std::string proc = "/proc/" + std::to_string(pid_);
  while (NowMs() < end) {
    std::string wchan, nr, arg0, nfds;
    std::ifstream(proc + "/wchan") >> wchan;
    std::ifstream(proc + "/syscall") >> nr >> arg0 >> nfds;
    if (wchan.find("poll") != std::string::npos && (!one_fd || nfds == "0x1")) return true;
    usleep(2000);
  }
  return false;
}

std::string DoorProcess::CallerPath() const { return slave_ >= 0 ? ttyname(slave_) : ""; }

termios DoorProcess::Now() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

termios DoorProcess::LocalNow() const {
  termios t{};
  tcgetattr(local_slave_, &t);
  return t;
}

}  // namespace door_testing
