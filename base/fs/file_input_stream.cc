#include "base/fs/file_input_stream.h"

#include <iterator>

#include "base/fs/file_system.h"

FileInputStream::FileInputStream(const std::string& path, std::weak_ptr<FileSystem> fs)
    : fs_(std::move(fs)), path_(path) {}

FileInputStream::~FileInputStream() { Close(); }

std::string FileInputStream::GetResolvedPath() {
  if (resolved_.empty()) resolved_ = CreateFileSystem()->ResolvePath(path_);
  return resolved_;
}

// Asks the file system that opened the stream, so that on Android a relative path finds a
// packaged asset: image loading checks its source here before decoding it from the asset.
bool FileInputStream::Exists() {
  std::shared_ptr<FileSystem> fs = fs_.lock();
  if (!fs) fs = CreateFileSystem();
  return fs->ExistsResolved(GetResolvedPath());
}

bool FileInputStream::Open(std::ios_base::openmode mode) {
  if (open_) return true;
  if (!Exists()) return false;
  stream_.open(GetResolvedPath(), mode | std::ios::in);
  open_ = stream_.is_open();
  return open_;
}

std::string FileInputStream::ReadAll() {
  if (!open_) return std::string();
  // The stream buffer reports read errors (a directory, an I/O error) by throwing.
  try {
    return std::string((std::istreambuf_iterator<char>(stream_)), std::istreambuf_iterator<char>());
  } catch (...) {
    return std::string();
  }
}

void FileInputStream::Close() {
  if (open_) {
    stream_.close();
    open_ = false;
  }
}
