#include "platform/dosfiles.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/program.h"

int DosErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    default:
      return kDosDiskRead;
  }
}

namespace {

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

FileSystem& Files() { return CurrentMachine().Files(); }

// The real name of component in dir: the exact one if it exists, else the
// first case-insensitive match, else the component unchanged.
std::string ResolveComponent(const std::string& dir, std::string_view component) {
  FileSystem& fs = Files();
  if (fs.Exists(dir + std::string(component))) return std::string(component);
  std::vector<std::string> names;
  if (fs.List(dir.empty() ? "." : dir, names) != 0) return std::string(component);
  for (const std::string& name : names)
    if (SameIgnoringCase(name, component)) return name;
  return std::string(component);
}

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool MatchFrom(std::string_view p, std::string_view n) {
  while (!p.empty()) {
    if (p[0] == '*') {
      p.remove_prefix(1);
      for (std::size_t skip = 0; skip <= n.size(); ++skip)
        if (MatchFrom(p, n.substr(skip))) return true;
      return false;
    }
    if (p[0] == '?') {
      // As on DOS, where names are padded with blanks, a ? also matches
      // nothing at the end of the name or of its base: FILE????.TXT finds
      // FILE.TXT.
      if (!n.empty() && MatchFrom(p.substr(1), n.substr(1))) return true;
      if (n.empty() || n[0] == '.') return MatchFrom(p.substr(1), n);
      return false;
    }
    if (n.empty() || FoldCase(p[0]) != FoldCase(n[0])) return false;
    p.remove_prefix(1);
    n.remove_prefix(1);
  }
  return n.empty();
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool ParentIsDirectory(const std::string& path) {
  std::size_t cut = path.find_last_of('/');
  std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  FileKind kind;
  return Files().Stat(parent, kind) == 0 && kind == FileKind::kDirectory;
}

}  // namespace

std::string HostPath(std::string_view dos_path) {
  Machine& m = CurrentMachine();
  std::string_view rest = dos_path;
  bool has_drive = rest.size() >= 2 && rest[1] == ':' &&
                   ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
  if (has_drive) rest.remove_prefix(2);
  const std::string root = WithoutTrailingSlash(m.DriveRoot());
  const bool absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
  std::string path = absolute ? root : WithoutTrailingSlash(m.CurrentDirectory());
  for (std::string_view part : Components(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      // Up one level, but never above the drive's root: C:\.. is C:\.
      bool below_root = path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                        (root == "/" || path[root.size()] == '/');
      if (below_root) {
        path.erase(path.find_last_of('/'));
        if (path.empty()) path = "/";
      }
      continue;
    }
    std::string dir = path.empty() || path.back() == '/' ? path : path + '/';
    path = dir + ResolveComponent(dir, part);
  }
  return path;
}

bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
  // "*.*" is every file, also those without an extension.
  if (pattern == "*.*") return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos)
    return MatchFrom(pattern.substr(0, pattern.size() - 2), name);
  return MatchFrom(pattern, name);
}

bool DosFindFirst(std::string_view dos_path, std::uint8_t attributes) {
  std::size_t cut = dos_path.find_last_of("\\/:");
  std::string_view dir_part = cut == std::string_view::npos ? std::string_view() : dos_path.substr(0, cut + 1);
  std::string_view pattern = cut == std::string_view::npos ? dos_path : dos_path.substr(cut + 1);
  if (pattern.empty()) return false;
  std::string dir = HostPath(dir_part);
  if (dir.empty()) dir = ".";
  bool want_dirs = (attributes & 0x10) != 0;
  FileSystem& fs = Files();
  std::vector<std::string> names;
  if (fs.List(dir, names) != 0) return false;
  if (dir.back() != '/') dir += '/';
  for (const std::string& name : names) {
    if (!DosWildcardMatch(pattern, name)) continue;
    FileKind kind;
    if (fs.Stat(dir + name, kind) != 0) continue;
    if (kind == FileKind::kDirectory ? want_dirs : kind == FileKind::kRegular) return true;
  }
  return false;
}

TextFile::~TextFile() {
  if (file_) file_->Close();
}

TextFile& TextFile::operator=(TextFile&& other) noexcept {
  if (this == &other) return *this;
  Close();
  file_ = std::move(other.file_);
  ended_ = other.ended_;
  error_ = other.error_;
  pos_ = other.pos_;
  len_ = other.len_;
  std::copy(std::begin(other.buffer_), std::end(other.buffer_), std::begin(buffer_));
  return *this;
}

bool TextFile::operator==(const TextFile& other) const {
  return file_ == other.file_ && ended_ == other.ended_ && error_ == other.error_ && pos_ == other.pos_ &&
         len_ == other.len_;
}

int TextFile::Open(std::string_view dos_path) {
  if (file_) Close();
  std::string path = HostPath(dos_path);
  // The file system never blocks on an open, so a FIFO named as a file
  // cannot hang the door; only regular files are read.
  std::unique_ptr<OpenFile> file;
  if (int err = Files().Open(path, file); err != 0) {
    int result = DosErrorFromErrno(err);
    // DOS tells a missing directory from a missing file.
    if (result == kDosFileNotFound && !ParentIsDirectory(path)) result = kDosPathNotFound;
    return result;
  }
  if (file->Kind() != FileKind::kRegular) {
    file->Close();
    return kDosAccessDenied;
  }
  file_ = std::move(file);
  ended_ = false;
  error_ = 0;
  pos_ = len_ = 0;
  return kDosOk;
}

int TextFile::NextByte() {
  if (ended_) return -1;
  if (pos_ == len_) {
    std::size_t got = 0;
    if (int err = file_->Read(buffer_, sizeof buffer_, got); err != 0) {
      error_ = DosErrorFromErrno(err);
      ended_ = true;
      return -2;
    }
    if (got == 0) {
      ended_ = true;
      return -1;
    }
    pos_ = 0;
    len_ = got;
  }
  int c = buffer_[pos_++];
  if (c == 26) {
    ended_ = true;
    return -1;
  }
  return c;
}

int TextFile::ReadLine(Text& line) {
  line = "";
  if (!file_) return kDosFileNotOpen;
  for (;;) {
    int c = NextByte();
    if (c == -2) return error_;
    if (c == -1 || c == '\n') return kDosOk;
    if (c == '\r') {
      // An LF right after the CR belongs to the line end.
      int next = NextByte();
      if (next == -2) return error_;
      if (next >= 0 && next != '\n') --pos_;  // not ours: the next line's first byte
      return kDosOk;
    }
    line += static_cast<char>(c);
  }
}

int TextFile::Close() {
  if (!file_) return kDosFileNotOpen;
  int err = file_->Close();
  file_.reset();
  return err == 0 ? kDosOk : DosErrorFromErrno(err);
}

namespace {
void DieOn(int result, std::string_view what) {
  if (result != kDosOk) RunTimeError(result, what);
}
}  // namespace

void OpenTextOrDie(TextFile& file, std::string_view dos_path) {
  DieOn(file.Open(dos_path), "opening " + std::string(dos_path));
}
void ReadLineOrDie(TextFile& file, Text& line) { DieOn(file.ReadLine(line), "reading a text file"); }
void CloseTextOrDie(TextFile& file) { DieOn(file.Close(), "closing a text file"); }
