/*
 * Implements the claim through one descriptor opened read-write at construction. TryTake sets a
 * non-blocking write lock over the whole file, and State and SetState read and replace its line at
 * offset zero with pread and pwrite. A lock refused because another process holds it returns
 * false, while any other lock error throws an output Failure. LocksStayOnThisMachine matches a
 * folder's device number against the mount table for options that keep locks local.
 */
#include "tool/io/claim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tool/io/failure.h"
#include "tool/io/mounts.h"

namespace tovrangel::tool {
namespace {

// State reads at most this many bytes, so a longer line comes back cut at 4096.
constexpr std::size_t kMaxState = 4096;

Failure ClaimError(const std::string& what, const std::string& path) {
  // Builds the message from errno, so it must be called right after the failing call, before
  // anything else can change errno.
  return Failure(FailureClass::kOutput, what + " '" + path + "': " + std::strerror(errno));
}

// Mount options under which a file system keeps fcntl locks on the machine
// that takes them (nfs(5), mount.lustre(8)).
struct LocalLocks {
  const char* type;
  const char* option;
};
constexpr LocalLocks kLocalLocks[] = {
    {"nfs", "local_lock=all"},    {"nfs", "local_lock=posix"}, {"nfs4", "local_lock=all"},
    {"nfs4", "local_lock=posix"}, {"lustre", "localflock"},
};

}  // namespace

Claim::Claim(const std::string& path) : path_(path) {
  // O_CREAT without O_EXCL lets every process open the same file, whichever of them made it, and
  // the umask narrows mode 0666.
  fd_ = FileDescriptor(RetryOnInterrupt([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); }));
  if (!fd_.Valid()) throw ClaimError("cannot open the claim", path);
}

bool Claim::TryTake() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;  // the whole file, however long it grows
  if (::fcntl(fd_.Get(), F_SETLK, &lock) == 0) return true;
  // POSIX lets a refused lock fail with either EACCES or EAGAIN, so both mean another holder.
  if (errno == EACCES || errno == EAGAIN) return false;
  throw Failure(FailureClass::kOutput, "cannot lock the claim '" + path_ + "' (" + std::strerror(errno) +
                                           "): batches claim files with fcntl locks, which this file system "
                                           "refuses (Lustre without the flock mount option, NFS without its lock "
                                           "manager)");
}

std::string Claim::State() const {
  std::string state(kMaxState, '\0');
  const ssize_t n = RetryOnInterrupt([&] { return ::pread(fd_.Get(), state.data(), state.size(), 0); });
  if (n < 0) throw ClaimError("cannot read the claim", path_);
  state.resize(static_cast<std::size_t>(n));
  // Text after the first newline is dropped. With no newline, find gives npos and the whole read
  // is kept, and an empty file gives "".
  return state.substr(0, state.find('\n'));
}

void Claim::SetState(const std::string& line) {
  const std::string text = line + "\n";
  if (RetryOnInterrupt([&] { return ::pwrite(fd_.Get(), text.data(), text.size(), 0); }) !=
          static_cast<ssize_t>(text.size()) ||
      ::ftruncate(fd_.Get(), static_cast<off_t>(text.size())) != 0) {
    throw ClaimError("cannot write the claim", path_);
  }
}

std::optional<std::string> LocksStayOnThisMachine(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
  // Formats the device number as major:minor, the string compared with each mount's device.
  const std::string device = std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
  for (const Mount& mount : Mounts()) {
    if (mount.device != device) continue;
    for (const LocalLocks& row : kLocalLocks) {
      // The first mount on the device whose type and option match a row decides. A folder that
      // cannot be stat'ed, or that matches no row, gives nothing.
      if (mount.type == row.type && HasOption(mount.options, row.option)) {
        return mount.type + " mounted with " + row.option;
      }
    }
  }
  return std::nullopt;
}

}  // namespace tovrangel::tool
