#include "platform/host/serve_files.h"

#include <algorithm>
#include <cstring>

namespace {

class MemoryFile : public OpenFile {
 public:
  explicit MemoryFile(const std::string& content) : content_(content) {}
  FileKind Kind() override { return FileKind::kRegular; }
  int Read(unsigned char* buffer, std::size_t size, std::size_t& got) override {
    got = std::min(size, content_.size() - at_);
    std::memcpy(buffer, content_.data() + at_, got);
    at_ += got;
    return 0;
  }
  int Close() override { return 0; }

 private:
  const std::string& content_;
  std::size_t at_ = 0;
};

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

void ServeFileSystem::Hold(std::string path, std::string content) {
  path_ = std::move(path);
  folder_ = path_.substr(0, path_.find_last_of('/'));
  content_ = std::move(content);
}

bool ServeFileSystem::IsFolder(const std::string& path) const {
  return !folder_.empty() && WithoutTrailingSlashes(path) == folder_;
}

bool ServeFileSystem::Exists(const std::string& path) {
  if (!path_.empty() && (path == path_ || IsFolder(path))) return true;
  return PosixFileSystem::Exists(path);
}

int ServeFileSystem::Stat(const std::string& path, FileKind& kind) {
  if (!path_.empty() && (path == path_ || IsFolder(path))) {
    kind = path == path_ ? FileKind::kRegular : FileKind::kDirectory;
    return 0;
  }
  return PosixFileSystem::Stat(path, kind);
}

int ServeFileSystem::Scan(const std::string& path, const std::function<bool(std::string_view name)>& visit) {
  if (IsFolder(path)) {
    visit(std::string_view(path_).substr(folder_.size() + 1));
    return 0;
  }
  return PosixFileSystem::Scan(path, visit);
}

int ServeFileSystem::Open(const std::string& path, std::unique_ptr<OpenFile>& file) {
  if (!path_.empty() && path == path_) {
    file = std::make_unique<MemoryFile>(content_);
    return 0;
  }
  return PosixFileSystem::Open(path, file);
}
