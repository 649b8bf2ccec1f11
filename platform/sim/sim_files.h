// The sim machine's file system: the host's (the machine's root is a real
// directory) or an in-memory one, and either way with errors a test injects
// by path.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/posix_files.h"
#include "platform/sim/memory_files.h"

class SimFiles : public FileSystem {
 public:
  // When set, files are here instead of on the host.
  std::shared_ptr<MemoryFileSystem> memory;

  // Operations on path fail with the errno value err. The path is the one
  // the DOS files hand down (see HostPath), e.g. root + "/QUESTION.DAT". A
  // read fails once after_bytes were read; a close fails after closing.
  void FailOpen(const std::string& path, int err) { faults_[path].open = err; }
  void FailRead(const std::string& path, int err, std::size_t after_bytes = 0);
  void FailClose(const std::string& path, int err) { faults_[path].close = err; }
  // Files open now.
  int OpenCount() const { return *open_count_; }

  bool Exists(const std::string& path) override { return Base().Exists(path); }
  int Stat(const std::string& path, FileKind& kind) override { return Base().Stat(path, kind); }
  int Scan(const std::string& path, const std::function<bool(std::string_view name)>& visit) override {
    return Base().Scan(path, visit);
  }
  int Open(const std::string& path, std::unique_ptr<OpenFile>& file) override;

 private:
  struct Faults {
    int open = 0, read = 0, close = 0;
    std::size_t read_after = 0;
  };
  FileSystem& Base() { return memory ? static_cast<FileSystem&>(*memory) : host_; }

  PosixFileSystem host_;
  std::map<std::string, Faults> faults_;
  std::shared_ptr<int> open_count_ = std::make_shared<int>(0);  // shared with the open files
};
