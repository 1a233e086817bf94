// Reads one plain file through its resolved path.
#pragma once

#include <fstream>
#include <ios>
#include <memory>
#include <string>

class FileSystem;

class FileInputStream {
 public:
  // fs, when given, answers existence the way it reads (assets for relative paths on Android).
  explicit FileInputStream(const std::string& path, std::weak_ptr<FileSystem> fs = {});
  ~FileInputStream();
  FileInputStream(const FileInputStream&) = delete;
  FileInputStream& operator=(const FileInputStream&) = delete;

  std::string GetResolvedPath();
  bool Exists();
  bool Open(std::ios_base::openmode mode);
  // The rest of the file while open, else empty.
  std::string ReadAll();
  void Close();

 private:
  std::ifstream stream_;
  std::weak_ptr<FileSystem> fs_;
  std::string path_;
  std::string resolved_;
  bool open_ = false;
};
