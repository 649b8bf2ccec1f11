// The raw file operations under the DOS files: what a back end provides
// (the POSIX file system, or the sim's in-memory one). The DOS rules (drive
// letters, separators, letter case, wildcards, error numbers) sit above it
// in dosfiles.cpp, so both back ends follow the same rules. Every operation
// reports 0 or an errno value.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

enum class FileKind { kRegular, kDirectory, kOther };

// A file open for reading.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  // What was opened (a failure to tell counts as kOther).
  virtual FileKind Kind() = 0;
  // Up to size bytes into buffer; got is 0 at the end of the file.
  virtual int Read(unsigned char* buffer, std::size_t size, std::size_t& got) = 0;
  // Called at most once; the file is closed afterwards even if it fails.
  virtual int Close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Is there an entry by this name? A symbolic link counts, even a dangling one.
  virtual bool Exists(const std::string& path) = 0;
  // What the path names, symbolic links followed.
  virtual int Stat(const std::string& path, FileKind& kind) = 0;
  // Hands visit each name in a directory (without "." and "..") as it is
  // read, until visit returns true. Nothing is collected, so a directory
  // of a thousand node folders costs no more memory than one of ten.
  virtual int Scan(const std::string& path, const std::function<bool(std::string_view name)>& visit) = 0;
  // Opens for reading. Never blocks, whatever the path names (a FIFO with no
  // writer opens at once).
  virtual int Open(const std::string& path, std::unique_ptr<OpenFile>& file) = 0;
};
