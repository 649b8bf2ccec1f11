// The file system of the Linux machine the program runs on: the host's, and
// the sim's unless a test gives it an in-memory one.
#pragma once

#include "platform/files.h"

class PosixFileSystem : public FileSystem {
 public:
  bool Exists(const std::string& path) override;
  int Stat(const std::string& path, FileKind& kind) override;
  int Scan(const std::string& path, const std::function<bool(std::string_view name)>& visit) override;
  int Open(const std::string& path, std::unique_ptr<OpenFile>& file) override;
};
