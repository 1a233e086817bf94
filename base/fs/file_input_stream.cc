#include "base/fs/file_input_stream.h"

#include <sys/stat.h>

#include <iterator>

#include "base/fs/file_system.h"

FileInputStream::FileInputStream(const std::string& path) : path_(path) {}

FileInputStream::~FileInputStream() { Close(); }

std::string FileInputStream::GetResolvedPath() {
  if (resolved_.empty()) resolved_ = CreateFileSystem()->ResolvePath(path_);
  return resolved_;
}

bool FileInputStream::Exists() {
  struct stat st;
  return stat(GetResolvedPath().c_str(), &st) == 0;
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
