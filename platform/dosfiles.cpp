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
// first case-insensitive match as the directory is read, else the
// component unchanged.
std::string ResolveComponent(const std::string& dir, std::string_view component) {
  FileSystem& fs = Files();
  std::string found(component);
  if (fs.Exists(dir + found)) return found;
  fs.Scan(dir.empty() ? "." : dir, [&](std::string_view name) {
    if (!SameIgnoringCase(name, component)) return false;
    found = name;
    return true;
  });
  return found;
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

// A * run matches as one *.
std::string WithStarRunsCollapsed(std::string_view pattern) {
  std::string out;
  for (char c : pattern)
    if (c != '*' || out.empty() || out.back() != '*') out += c;
  return out;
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

// The host path of a DOS path, each component as given (resolve false) or
// as found in the directory above it (resolve true).
std::string MapPath(std::string_view dos_path, bool resolve) {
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
    path = resolve ? dir + ResolveComponent(dir, part) : dir + std::string(part);
  }
  return path;
}

}  // namespace

std::string HostPath(std::string_view dos_path) {
  // The path as typed is there in most calls: one look-up, and no
  // directory read whatever the case of its neighbours.
  std::string exact = MapPath(dos_path, false);
  if (Files().Exists(exact)) return exact;
  return MapPath(dos_path, true);
}

DosWildcard::DosWildcard(std::string_view pattern)
    : every_name_(pattern == "*.*"),
      any_extension_(pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*"),
      pattern_(WithStarRunsCollapsed(pattern)),
      base_pattern_(any_extension_ ? WithStarRunsCollapsed(pattern.substr(0, pattern.size() - 2)) : std::string()) {}

bool DosWildcard::Matches(std::string_view name) {
  // "*.*" is every file, also those without an extension; "NAME.*" finds
  // NAME as well.
  if (every_name_) return true;
  if (any_extension_ && name.find('.') == std::string_view::npos) return Follow(base_pattern_, name);
  return Follow(pattern_, name);
}

// Every place in the pattern the name so far can have reached is followed
// at once, a character at a time, so no choice is ever tried again: the
// time grows with the pattern's length times the name's, whatever the
// pattern holds.
bool DosWildcard::Follow(const std::string& p, std::string_view name) {
  const std::size_t size = p.size();
  now_.assign(size + 1, 0);
  now_[0] = 1;
  for (std::size_t at = 0;; ++at) {
    const bool end = at == name.size();
    // What takes no character: a * matching nothing, and, as on DOS, where
    // names are padded with blanks, a ? at the end of the name or of its
    // base (FILE????.TXT finds FILE.TXT). A step goes one place on, so one
    // pass in order takes every such step.
    for (std::size_t i = 0; i < size; ++i)
      if (now_[i] != 0 && (p[i] == '*' || (p[i] == '?' && (end || name[at] == '.')))) now_[i + 1] = 1;
    if (end) return now_[size] != 0;
    next_.assign(size + 1, 0);
    bool alive = false;
    for (std::size_t i = 0; i < size; ++i) {
      if (now_[i] == 0) continue;
      if (p[i] == '*') {
        next_[i] = 1;
      } else if (p[i] == '?' || FoldCase(p[i]) == FoldCase(name[at])) {
        next_[i + 1] = 1;
      } else {
        continue;
      }
      alive = true;
    }
    if (!alive) return false;
    now_.swap(next_);
  }
}

bool DosWildcardMatch(std::string_view pattern, std::string_view name) { return DosWildcard(pattern).Matches(name); }

bool DosFindFirst(std::string_view dos_path, std::uint8_t attributes) {
  std::size_t cut = dos_path.find_last_of("\\/:");
  std::string_view dir_part = cut == std::string_view::npos ? std::string_view() : dos_path.substr(0, cut + 1);
  std::string_view pattern = cut == std::string_view::npos ? dos_path : dos_path.substr(cut + 1);
  if (pattern.empty()) return false;
  std::string dir = HostPath(dir_part);
  if (dir.empty()) dir = ".";
  if (dir.back() != '/') dir += '/';
  const bool want_dirs = (attributes & 0x10) != 0;
  FileSystem& fs = Files();
  auto fits = [&](std::string_view name) {
    FileKind kind;
    if (fs.Stat(dir + std::string(name), kind) != 0) return false;
    return kind == FileKind::kDirectory ? want_dirs : kind == FileKind::kRegular;
  };
  // A plain name in its exact case needs no directory read ("." and ".."
  // are in no listing, so they are never found).
  if (pattern.find_first_of("*?") == std::string_view::npos && pattern != "." && pattern != ".." && fits(pattern))
    return true;
  DosWildcard wildcard(pattern);
  bool found = false;
  const int err = fs.Scan(dir, [&](std::string_view name) {
    found = wildcard.Matches(name) && fits(name);
    return found;
  });
  return err == 0 && found;
}

int DosStat(std::string_view dos_path, FileKind& kind) {
  const int err = Files().Stat(HostPath(dos_path), kind);
  return err == 0 ? kDosOk : DosErrorFromErrno(err);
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
