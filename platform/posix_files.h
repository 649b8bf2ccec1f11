// The file system of the Linux machine the program runs on: the host's, and
// the sim's unless a test gives it an in-memory one.
#pragma once

#include "platform/files.h"

class PosixFileSystem : public FileSystem {
 public:
  bool Exists(const std::string& path) override;
  int Stat(const std::string& path, FileKind& kind) override;
  int List(const std::string& path, std::vector<std::string>& names) override;
  int Open(const std::string& path, std::unique_ptr<OpenFile>& file) override;
};
