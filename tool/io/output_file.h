// Where converted data goes.
//
// A regular file (or one that does not exist yet) appears only once it is
// complete: it is written to a temporary file beside its destination, which
// has no name at all where the file system allows (O_TMPFILE) and a hidden
// one elsewhere, and renamed over it by Commit(). Until then an existing file
// stays as it was, also when the run fails or is interrupted by SIGINT,
// SIGTERM or SIGHUP; an unnamed temporary file disappears with the process
// even when it dies of SIGKILL or an abort. A
// symbolic link is followed: its target is replaced and the link stays. A file
// with other hard links, or one that cannot be renamed over (a bind mount),
// is rewritten in place by Commit() from the complete temporary file, so that
// every name keeps seeing it: room for the whole result is reserved before its
// first byte is written, so that a full disk fails with the file as it was,
// and the three signals wait until the copy is complete and on disk. The
// destination keeps its permission bits, never its setuid, setgid or sticky
// bits. A read-only file is refused.
//
// Standard output, a FIFO, a device and anything else that is not a regular
// file are written through, as the data comes.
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
  bool WritesThrough() const { return kind_ == Kind::kWrittenThrough; }

  void Write(const void* data, std::size_t bytes);
  // Writes `bytes` and hands them to the system, SIGINT, SIGTERM and SIGHUP
  // waiting meanwhile, so that a signal finds the file ending after a whole
  // write. For a file kept on interrupt.
  void WriteWhole(const void* data, std::size_t bytes);
  // From now on the three signals make the destination hold what was written
  // so far, as Commit() would, instead of throwing it away: for a file that
  // grows by whole writes (WriteWhole), such as a report of finished work.
  // Only where the destination is renamed over; elsewhere nothing changes.
  void KeepOnInterrupt();
  // Makes the destination hold what was written. Without it, the destructor
  // throws the written data away.
  void Commit();

 private:
  void OpenInPlace();
  void OpenTemporary(const struct stat* existing);
  void CopyIntoPlace(int unnamed);

  std::string path_;
  std::string name_;
  std::string target_;     // path_ with symbolic links followed
  // How the destination gets what is written.
  enum class Kind {
    kWrittenThrough,  // as the data comes: standard output, a FIFO, a device
    kRenamedOver,     // a temporary file beside it, renamed over it by Commit
    kCopiedInPlace,   // a temporary file, copied into it by Commit (other names, a bind mount)
  };
  Kind kind_ = Kind::kRenamedOver;
  // The temporary file: unnamed where the file system allows, so that nothing
  // is left of it when the process dies (SIGKILL, an abort), else named.
  bool unnamed_ = false;
  std::string temp_dir_;   // where it is, and its name goes
  std::string temp_path_;  // its name, once it has one; never while unnamed
  mode_t mode_ = 0;        // permission bits the destination gets
  std::FILE* stream_ = nullptr;
};

// Removes the hidden temporary files beside `path` that a run writing it
// leaves when killed where files cannot be made without a name (NFS, for one):
// for a caller that knows no other process is writing `path`, such as a batch
// worker holding its claim.
void RemoveLeftTemporaries(const std::string& path);

}  // namespace tovrangel::tool
