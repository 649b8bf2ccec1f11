// An in-memory file system for the sim: regular files, directories and
// other entries (as a FIFO or a device) by absolute path, answering with the
// errno values Linux gives for the same tree.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/files.h"

class MemoryFileSystem : public FileSystem {
 public:
  MemoryFileSystem();

  // A file with this content (replacing any); missing directories above it
  // are made.
  void WriteFile(const std::string& path, std::string_view content);
  void MakeDirectory(const std::string& path);
  // Neither file nor directory: it opens, never blocks and reads as empty,
  // as a FIFO with no writer does.
  void MakeOther(const std::string& path);
  // The entry and everything below it.
  void Remove(const std::string& path);

  bool Exists(const std::string& path) override;
  int Stat(const std::string& path, FileKind& kind) override;
  int Scan(const std::string& path, const std::function<bool(std::string_view name)>& visit) override;
  int Open(const std::string& path, std::unique_ptr<OpenFile>& file) override;

 private:
  struct Entry {
    FileKind kind = FileKind::kRegular;
    std::string content;
  };
  // The entry at path, or null with the errno of a failed lookup in err.
  const Entry* Find(const std::string& path, int& err) const;
  void Put(const std::string& path, Entry entry);

  std::map<std::string, Entry> entries_;  // by path without trailing slash; "/" is the root
};
