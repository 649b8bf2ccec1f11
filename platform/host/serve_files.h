// The host's files with one more, held in memory: the drop file the door
// server writes for its caller. It lives in a folder of its own that no
// real path shares, so it never shadows a file of the door's, and nothing
// a caller sends can name it.
#pragma once

#include <string>

#include "platform/posix_files.h"

class ServeFileSystem : public PosixFileSystem {
 public:
  // path: absolute, one folder deep ("/DIR/NAME").
  void Hold(std::string path, std::string content);

  bool Exists(const std::string& path) override;
  int Stat(const std::string& path, FileKind& kind) override;
  int Scan(const std::string& path, const std::function<bool(std::string_view name)>& visit) override;
  int Open(const std::string& path, std::unique_ptr<OpenFile>& file) override;

 private:
  bool IsFolder(const std::string& path) const;
  std::string path_, folder_, content_;
};
