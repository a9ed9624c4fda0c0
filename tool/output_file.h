// Where converted data goes: standard output, or a file that appears only
// once it is complete. A file is written under a temporary name beside its
// destination and renamed over it by Commit(); if Commit() is never reached,
// the temporary file is removed and an existing destination stays as it was.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace tovrangel::tool {

class OutputFile {
 public:
  // "-" means standard output.
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* Stream() const { return stream_; }
  const std::string& Path() const { return path_; }
  void Write(const void* data, std::size_t bytes);
  void Commit();

 private:
  std::string path_;
  std::string temp_path_;  // empty for standard output
  std::FILE* stream_ = nullptr;
};

// An input stream that closes itself (standard input is left open).
using InputFile = std::unique_ptr<std::FILE, void (*)(std::FILE*)>;

// Opens a file for reading; "-" means standard input. Throws with the reason.
InputFile OpenInput(const std::string& path);

}  // namespace tovrangel::tool
