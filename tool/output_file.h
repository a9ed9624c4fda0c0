// Where converted data goes.
//
// A regular file (or one that does not exist yet) appears only once it is
// complete: it is written under a hidden temporary name beside its destination
// and renamed over it by Commit(). Until then an existing file stays as it was,
// also when the run fails or is interrupted by SIGINT, SIGTERM or SIGHUP. A
// symbolic link is followed: its target is replaced and the link stays. A file
// with other hard links, or one that cannot be renamed over (a bind mount),
// is rewritten in place by Commit() from the complete temporary file, so that
// every name keeps seeing it. The destination keeps its permission bits, never
// its setuid, setgid or sticky bits. A read-only file is refused.
//
// Standard output, a FIFO, a device and anything else that is not a regular
// file are written through, in place, as the data comes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace tovrangel::tool {

class OutputFile {
 public:
  // "-" means standard output. Throws with the reason if `path` cannot be
  // written.
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* Stream() const { return stream_; }
  const std::string& Path() const { return path_; }
  // What messages call it: 'out.png' or standard output.
  const std::string& Name() const { return name_; }
  // True when written data reaches the destination at once and cannot be
  // taken back (standard output, a FIFO, a device).
  bool WritesInPlace() const { return temp_path_.empty(); }

  void Write(const void* data, std::size_t bytes);
  // Makes the destination hold what was written. Without it, the destructor
  // throws the written data away.
  void Commit();

 private:
  void OpenInPlace();
  void OpenTemporary(const struct stat* existing);
  void CopyIntoPlace();

  std::string path_;
  std::string name_;
  std::string target_;     // path_ with symbolic links followed
  std::string temp_path_;  // empty when written in place
  mode_t mode_ = 0;        // permission bits the destination gets
  bool copy_into_place_ = false;
  std::FILE* stream_ = nullptr;
};

}  // namespace tovrangel::tool
