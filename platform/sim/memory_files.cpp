#include "platform/sim/memory_files.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

constexpr std::size_t kNameMax = 255;   // NAME_MAX
constexpr std::size_t kPathMax = 4096;  // PATH_MAX, the NUL included

// The components of path, empty ones and "." left out.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(start, i - start);
      if (!part.empty() && part != ".") parts.push_back(std::move(part));
      start = i + 1;
    }
  }
  return parts;
}

std::string Join(const std::vector<std::string>& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) path += "/" + parts[i];
  return path.empty() ? "/" : path;
}

std::string Normal(const std::string& path) {
  std::vector<std::string> parts = Split(path);
  return Join(parts, parts.size());
}

class MemoryFile : public OpenFile {
 public:
  MemoryFile(FileKind kind, std::string content) : kind_(kind), content_(std::move(content)) {}
  FileKind Kind() override { return kind_; }
  int Read(unsigned char* buffer, std::size_t size, std::size_t& got) override {
    got = 0;
    if (kind_ == FileKind::kDirectory) return EISDIR;
    got = std::min(size, content_.size() - pos_);
    std::copy_n(content_.data() + pos_, got, buffer);
    pos_ += got;
    return 0;
  }
  int Close() override { return 0; }

 private:
  FileKind kind_;
  std::string content_;  // as it was at the open
  std::size_t pos_ = 0;
};

}  // namespace

MemoryFileSystem::MemoryFileSystem() { entries_["/"] = Entry{FileKind::kDirectory, {}}; }

const MemoryFileSystem::Entry* MemoryFileSystem::Find(const std::string& path, int& err) const {
  err = 0;
  if (path.empty()) {
    err = ENOENT;
    return nullptr;
  }
  std::vector<std::string> parts = Split(path);
  if (path.size() >= kPathMax) {
    err = ENAMETOOLONG;
    return nullptr;
  }
  // From the top, as the kernel looks a path up: each directory on the way
  // must be there and be a directory.
  for (std::size_t i = 1; i <= parts.size(); ++i) {
    if (parts[i - 1].size() > kNameMax) {
      err = ENAMETOOLONG;
      return nullptr;
    }
    auto it = entries_.find(Join(parts, i));
    if (it == entries_.end()) {
      err = ENOENT;
      return nullptr;
    }
    if (i < parts.size() && it->second.kind != FileKind::kDirectory) {
      err = ENOTDIR;
      return nullptr;
    }
  }
  const Entry& entry = entries_.at(Join(parts, parts.size()));
  // "FILE/" names a directory.
  if (path.back() == '/' && entry.kind != FileKind::kDirectory) {
    err = ENOTDIR;
    return nullptr;
  }
  return &entry;
}

void MemoryFileSystem::Put(const std::string& path, Entry entry) {
  std::vector<std::string> parts = Split(path);
  for (std::size_t i = 1; i < parts.size(); ++i) entries_[Join(parts, i)] = Entry{FileKind::kDirectory, {}};
  if (!parts.empty()) {
    Remove(path);
    entries_[Join(parts, parts.size())] = std::move(entry);
  }
}

void MemoryFileSystem::WriteFile(const std::string& path, std::string_view content) {
  Put(path, Entry{FileKind::kRegular, std::string(content)});
}
void MemoryFileSystem::MakeDirectory(const std::string& path) {
  int err;
  const Entry* e = Find(path, err);
  if (e == nullptr || e->kind != FileKind::kDirectory) Put(path, Entry{FileKind::kDirectory, {}});
}
void MemoryFileSystem::MakeOther(const std::string& path) { Put(path, Entry{FileKind::kOther, {}}); }

void MemoryFileSystem::Remove(const std::string& path) {
  const std::string p = Normal(path);
  if (p == "/") return;
  entries_.erase(p);
  const std::string below = p + "/";
  for (auto it = entries_.lower_bound(below); it != entries_.end() && it->first.starts_with(below);)
    it = entries_.erase(it);
}

bool MemoryFileSystem::Exists(const std::string& path) {
  int err;
  return Find(path, err) != nullptr;
}

int MemoryFileSystem::Stat(const std::string& path, FileKind& kind) {
  int err;
  const Entry* e = Find(path, err);
  if (e != nullptr) kind = e->kind;
  return err;
}

int MemoryFileSystem::Scan(const std::string& path, const std::function<bool(std::string_view name)>& visit) {
  int err;
  const Entry* e = Find(path, err);
  if (e == nullptr) return err;
  if (e->kind != FileKind::kDirectory) return ENOTDIR;
  std::string p = Normal(path);
  const std::string below = p == "/" ? p : p + "/";
  for (auto it = entries_.lower_bound(below); it != entries_.end() && it->first.starts_with(below); ++it) {
    std::string_view rest = std::string_view(it->first).substr(below.size());
    if (!rest.empty() && rest.find('/') == std::string_view::npos && visit(rest)) break;
  }
  return 0;
}

int MemoryFileSystem::Open(const std::string& path, std::unique_ptr<OpenFile>& file) {
  int err;
  const Entry* e = Find(path, err);
  if (e == nullptr) return err;
  file = std::make_unique<MemoryFile>(e->kind, e->content);
  return 0;
}
