// One way to read and write files for every user: plain files by absolute path, and on
// Android relative paths name the application's packaged assets. Paths resolve against an
// optional override directory (used when the file is there) and a base directory.
#pragma once

#include <stddef.h>

#include <atomic>
#include <ios>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "base/fs/file_data.h"
#include "base/fs/file_input_stream.h"

class FileSystem : public std::enable_shared_from_this<FileSystem> {
 public:
  FileSystem() = default;
  virtual ~FileSystem();

  virtual bool IsAvailable();
  // A stream over the file, or empty when it does not exist.
  virtual std::shared_ptr<FileInputStream> OpenInputStream(const std::string& path);
  // Never null; empty when the file cannot be read.
  virtual std::shared_ptr<FileData> ReadFileData(const std::string& path);
  virtual bool ReadFileInto(const std::string& path, FileData* data);
  // A new input stream owned by the caller, or null; std::ios::in is always added.
  virtual std::unique_ptr<std::istream> OpenStream(const std::string& path, std::ios_base::openmode mode);
  // Writes to the path as given (no resolution); false when opening, writing or closing fails.
  virtual bool WriteFile(const std::string& path, const void* bytes, size_t length, bool append);
  virtual std::string ReadFileText(const std::string& path);
  // Writes the text up to its first zero character.
  virtual bool WriteText(const std::string& path, const std::string& text, bool append);
  // A packed resource: 16-byte IV, then AES-128-CBC of 8 reserved bytes and a gzip stream.
  // The inflated content, or empty text (also when it would exceed the inflated size bound).
  virtual std::string ReadEncryptedResource(const std::string& path);
  // Upper bound of a packed resource's inflated size, far above any real one by default.
  static constexpr size_t kDefaultMaxInflatedSize = 64u << 20;
  void SetMaxInflatedSize(size_t bytes);
  size_t GetMaxInflatedSize();
  virtual void SetBaseDir(const std::string& dir);
  virtual std::string GetBaseDir();
  virtual void SetOverrideDir(const std::string& dir);
  virtual std::string GetOverrideDir();
  virtual std::string ResolvePath(const std::string& path);
  virtual bool Exists(const std::string& path);
  virtual std::string GetDefaultDir();
  virtual bool IsAbsolutePath(const std::string& path);
  virtual std::vector<std::string> ListDir(const std::string& path);

 protected:
  friend class FileInputStream;
  // Whether an already resolved path names something; ResolvePath asks this so that a
  // relative override directory cannot make resolution call itself without end.
  virtual bool ExistsResolved(const std::string& resolved);
  bool ReadPlainFileInto(const std::string& resolved, FileData* data);
  std::string ReadPlainFileText(const std::string& resolved);
  std::unique_ptr<std::istream> OpenPlainStream(const std::string& resolved, std::ios_base::openmode mode);

 private:
  std::string base_dir_;
  std::string override_dir_;
  std::atomic<size_t> max_inflated_size_{kDefaultMaxInflatedSize};
};

// Relative paths are assets read through the application's asset manager.
class AndroidFileSystem : public FileSystem {
 public:
  bool ReadFileInto(const std::string& path, FileData* data) override;
  std::unique_ptr<std::istream> OpenStream(const std::string& path, std::ios_base::openmode mode) override;
  std::string ReadFileText(const std::string& path) override;
  bool Exists(const std::string& path) override;

 protected:
  bool ExistsResolved(const std::string& resolved) override;
};

// A new service with no directories set.
std::shared_ptr<FileSystem> CreateFileSystem();
