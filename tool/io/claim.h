// A claim on a piece of work that processes on one machine or many share: a
// small file whose exclusive fcntl(2) record lock says that a live process is
// at the work. The kernel drops the lock when the process ends, however it
// ends (SIGKILL too); a network file system's server drops it when the client
// closes the file or when the client's lease runs out (NFSv4, Lustre with
// `flock`). The file holds one line that its last holder wrote, read and
// written only under the lock, where NFS keeps a file's data coherent between
// machines. Claim files are never removed: removing a lock file while another
// process opens it gives two holders of two files under one name.
//
// Classic POSIX locks rather than open file description locks, since every
// network file system that locks at all takes them. Their one trap, that
// closing any descriptor of the file drops the process's lock, is kept out of
// reach: a process opens each claim file once at a time, through this class.
#pragma once

#include <optional>
#include <string>

#include "tool/io/posix_io.h"

namespace tovrangel::tool {

class Claim {
 public:
  // Opens the claim file at `path`, making it if missing; throws a Failure of
  // the output's class where it cannot.
  explicit Claim(const std::string& path);

  // Takes the lock without waiting: false where another process holds it.
  // Throws a Failure of the output's class where the file system cannot lock.
  bool TryTake();
  // The line its last holder wrote, without the newline; "" for none. Only
  // while held.
  std::string State() const;
  // Replaces the line. Only while held. Not flushed to the disk: the next
  // holder sees it all the same (an NFS client writes a file's data back
  // before it unlocks it), and a line lost with the power only makes the
  // next batch record an output it finds as skipped.
  void SetState(const std::string& line);

 private:
  std::string path_;
  FileDescriptor fd_;
};

// Where locks in `folder` reach only this machine, what says so ("nfs mounted
// with local_lock=all", "lustre mounted with localflock"); else nothing.
std::optional<std::string> LocksStayOnThisMachine(const std::string& folder);

}  // namespace tovrangel::tool
