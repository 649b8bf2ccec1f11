#include "platform/sim/sim_files.h"

#include <algorithm>

namespace {

// A file of the base file system with the faults injected for its path.
class FaultyFile : public OpenFile {
 public:
  FaultyFile(std::unique_ptr<OpenFile> base, int read_err, std::size_t read_after, int close_err,
             std::shared_ptr<int> open_count)
      : base_(std::move(base)),
        read_err_(read_err),
        read_left_(read_after),
        close_err_(close_err),
        open_count_(std::move(open_count)) {
    ++*open_count_;
  }
  ~FaultyFile() override {
    if (base_) Release();
  }
  FaultyFile(const FaultyFile&) = delete;
  FaultyFile& operator=(const FaultyFile&) = delete;

  FileKind Kind() override { return base_->Kind(); }
  int Read(unsigned char* buffer, std::size_t size, std::size_t& got) override {
    got = 0;
    if (read_err_ == 0) return base_->Read(buffer, size, got);
    if (read_left_ == 0) return read_err_;
    int err = base_->Read(buffer, std::min(size, read_left_), got);
    read_left_ -= got;
    if (err == 0 && got == 0) return read_err_;  // the end came first: the read still fails
    return err;
  }
  int Close() override {
    int err = Release();
    return err != 0 ? err : close_err_;
  }

 private:
  int Release() {
    int err = base_->Close();
    base_.reset();
    --*open_count_;
    return err;
  }

  std::unique_ptr<OpenFile> base_;
  int read_err_;
  std::size_t read_left_;
  int close_err_;
  std::shared_ptr<int> open_count_;
};

}  // namespace

void SimFiles::FailRead(const std::string& path, int err, std::size_t after_bytes) {
  faults_[path].read = err;
  faults_[path].read_after = after_bytes;
}

int SimFiles::Open(const std::string& path, std::unique_ptr<OpenFile>& file) {
  Faults faults;
  if (auto it = faults_.find(path); it != faults_.end()) faults = it->second;
  if (faults.open != 0) return faults.open;
  std::unique_ptr<OpenFile> base;
  if (int err = Base().Open(path, base); err != 0) return err;
  file = std::make_unique<FaultyFile>(std::move(base), faults.read, faults.read_after, faults.close, open_count_);
  return 0;
}
