// DOS files on a Linux file system: drive letters map to a root, both
// slashes separate, and a component missing in its exact case is looked up
// case-insensitively. Text files read line by line the DOS way. The file
// system itself is the machine's (Machine::Files).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/pstring.h"

// DOS error numbers the file services report.
enum DosError : int {
  kDosOk = 0,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosDiskRead = 100,
  kDosFileNotOpen = 103,
};

int DosErrorFromErrno(int err);

// The host path a DOS path stands for: the path as given when it is there;
// else, component by component, the exact name when it is there, else one
// in another letter case, else the component as given.
std::string HostPath(std::string_view dos_path);

// A DOS wildcard pattern (* and ?) matched against names, ignoring case.
// The pattern's special forms ("*.*", "NAME.*") are those of DOS.
class DosWildcard {
 public:
  explicit DosWildcard(std::string_view pattern);
  bool Matches(std::string_view name);

 private:
  bool Follow(const std::string& pattern, std::string_view name);
  bool every_name_, any_extension_;
  std::string pattern_, base_pattern_;     // runs of * as one; base: without the ".*"
  std::vector<unsigned char> now_, next_;  // the places in the pattern reached
};
bool DosWildcardMatch(std::string_view pattern, std::string_view name);

// Find-first: is there a file (directories only with attribute bit 10h)
// matching the path, whose last component may hold wildcards?
bool DosFindFirst(std::string_view dos_path, std::uint8_t attributes);

// What the path names, looked up as TextFile::Open looks it up: each
// character as it is (no wildcards), the letter case as HostPath finds it.
// kDosOk with kind, or the DOS error.
int DosStat(std::string_view dos_path, FileKind& kind);

// A text file open for reading. Every operation returns a DOS error number
// as its I/O result, 0 for success.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  // Closes the file this one had open and takes over the other's.
  TextFile& operator=(TextFile&& other) noexcept;
  // The same open file (or both closed) at the same place in it.
  bool operator==(const TextFile& other) const;

  int Open(std::string_view dos_path);
  // A line ends at CR (an LF right after it belongs to the line end) or at a
  // lone LF; Ctrl-Z or the end of the file ends the text. The first 255
  // characters are kept; past the end, lines read as empty.
  int ReadLine(Text& line);
  int Close();
  bool IsOpen() const { return file_ != nullptr; }

 private:
  int NextByte();  // -1 at the end of the text, -2 on a read error
  std::unique_ptr<OpenFile> file_;
  bool ended_ = false;
  int error_ = 0;
  std::size_t pos_ = 0, len_ = 0;
  unsigned char buffer_[4096] = {};
};

// The same operations, ending the program with the run-time error report
// when they fail.
void OpenTextOrDie(TextFile& file, std::string_view dos_path);
void ReadLineOrDie(TextFile& file, Text& line);
void CloseTextOrDie(TextFile& file);
