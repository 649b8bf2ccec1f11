#include "platform/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

FileKind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
  return FileKind::kOther;
}

class PosixFile : public OpenFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  FileKind Kind() override {
    struct stat st;
    return fstat(fd_, &st) == 0 ? KindOf(st) : FileKind::kOther;
  }
  int Read(unsigned char* buffer, std::size_t size, std::size_t& got) override {
    got = 0;
    ssize_t n;
    do {
      n = read(fd_, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    got = static_cast<std::size_t>(n);
    return 0;
  }
  int Close() override {
    int result = close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

}  // namespace

bool PosixFileSystem::Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

int PosixFileSystem::Stat(const std::string& path, FileKind& kind) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  kind = KindOf(st);
  return 0;
}

int PosixFileSystem::Scan(const std::string& path, const std::function<bool(std::string_view name)>& visit) {
  // The directory is read with getdents64 into a small buffer on the
  // stack: opendir's 32 KiB buffer would stay dirty on the door's heap for
  // the rest of the call, in every node.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  alignas(dirent64) char buffer[2048];
  int err = 0;
  for (bool done = false; !done;) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0) err = errno;
      break;
    }
    for (ssize_t at = 0; at < got && !done;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      done = name != "." && name != ".." && visit(name);
    }
  }
  close(fd);
  return err;
}

int PosixFileSystem::Open(const std::string& path, std::unique_ptr<OpenFile>& file) {
  // Non-blocking, so a FIFO named as a file cannot hang the door.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  file = std::make_unique<PosixFile>(fd);
  return 0;
}
