#include "tool/io/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tool/io/failure.h"
#include "tool/io/interrupt_cleanup.h"
#include "tool/io/posix_io.h"

namespace tovrangel::tool {
namespace {

// Linux gives up on a chain of symbolic links at 40, as we do.
constexpr int kMaxLinks = 40;
constexpr char kTempSuffix[] = ".tmp-XXXXXX";

Failure SystemError(const std::string& what) {
  return Failure(FailureClass::kOutput, what + ": " + std::strerror(errno));
}

// The one error of an output: what is wrong with writing `name`, by default
// the system's reason.
Failure CannotWrite(const std::string& name, const std::string& why = std::strerror(errno)) {
  return Failure(FailureClass::kOutput, "cannot write " + name + ": " + why);
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// `path` with symbolic links followed to what they finally name, for a path
// that names nothing yet (a dangling link is followed to the file it will
// make).
std::string FollowLinks(const std::string& path, const std::string& name) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::vector<char> buffer(PATH_MAX);
    const ssize_t length = ::readlink(current.c_str(), buffer.data(), buffer.size());
    if (length < 0) throw CannotWrite(name);
    std::string target(buffer.data(), static_cast<std::size_t>(length));
    current = target.starts_with('/') ? target : DirectoryOf(current) + target;
  }
  errno = ELOOP;
  throw CannotWrite(name);
}

// The longest file name the directory allows.
std::size_t NameMax(const std::string& dir) {
  const long max = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : 255;
}

// A hidden name derived from `name` in `dir`, short enough for the directory
// however long `name` is, ending in kTempSuffix's XXXXXX.
std::string HiddenName(const std::string& dir, const std::string& name) {
  const std::size_t room = NameMax(dir) - 1 - (sizeof kTempSuffix - 1);
  return dir + "." + name.substr(0, room) + kTempSuffix;
}

// Creates an empty file with a hidden name derived from `name` in `dir`.
int CreateTemporary(const std::string& dir, const std::string& name, std::string& temp_path) {
  temp_path = HiddenName(dir, name);
  return ::mkostemp(temp_path.data(), O_CLOEXEC);
}

// A file without a name in `dir`, given one only when complete, so that it
// disappears with the process however the process ends, SIGKILL included
// (O_TMPFILE); -1 where the file system cannot make one.
int CreateUnnamed(const std::string& dir) {
  return ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// Gives the unnamed file `fd` a hidden name derived from `name` in `dir`;
// false with errno set where it cannot.
bool NameUnnamed(int fd, const std::string& dir, const std::string& name, std::string& temp_path) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  std::random_device random;
  for (;;) {
    temp_path = HiddenName(dir, name);
    for (auto x = temp_path.end() - 6; x != temp_path.end(); ++x) *x = kLetters[random() % (sizeof kLetters - 1)];
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp_path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) return false;
  }
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Copies what is left of `from` to `to`; false with errno set if that fails.
bool CopyAll(int from, int to, off_t& total) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const long n = ReadFully(from, buffer.data(), buffer.size());
    if (n <= 0) return n == 0;
    if (!WriteFully(to, buffer.data(), static_cast<std::size_t>(n))) return false;
    total += n;
  }
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (path == "-") {
    name_ = "standard output";
    stream_ = stdout;
    kind_ = Kind::kWrittenThrough;
    return;
  }
  name_ = "'" + path + "'";
  // The kernel follows every link, /dev/stdout's and /proc's too, to what
  // OUT names now.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) != 0) {
    if (errno != ENOENT) throw CannotWrite(name_);
    target_ = FollowLinks(path, name_);
    OpenTemporary(nullptr);
  } else if (S_ISDIR(existing.st_mode)) {
    throw CannotWrite(name_, "it is a directory");
  } else if (S_ISREG(existing.st_mode)) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), std::free);
    if (!real) throw CannotWrite(name_);
    target_ = real.get();
    OpenTemporary(&existing);
  } else {
    target_ = path;
    OpenInPlace();
  }
}

void OutputFile::OpenInPlace() {
  kind_ = Kind::kWrittenThrough;
  // A FIFO opens once a reader does.
  FileDescriptor fd(RetryOnInterrupt([&] { return ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY); }));
  if (!fd.Valid()) throw CannotWrite(name_);
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || S_ISREG(info.st_mode) || (stream_ = ::fdopen(fd.Get(), "wb")) == nullptr) {
    if (S_ISREG(info.st_mode)) errno = EBUSY;  // it was replaced by a regular file meanwhile
    throw CannotWrite(name_);
  }
  fd.Release();  // the stream has it
}

void OutputFile::OpenTemporary(const struct stat* existing) {
  if (existing != nullptr) {
    if ((existing->st_mode & 0222) == 0) {
      throw CannotWrite(name_, "it is read-only");
    }
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
      throw CannotWrite(name_);
    }
    // Renaming over it would take it away from its other names.
    kind_ = existing->st_nlink > 1 ? Kind::kCopiedInPlace : Kind::kRenamedOver;
  }
  mode_ = existing != nullptr ? existing->st_mode & 0777 : NewFileMode();

  const std::string dir = DirectoryOf(target_);
  const std::string name = target_.substr(dir.size());
  if (name.empty()) {
    errno = EISDIR;
    throw CannotWrite(name_);
  }
  temp_dir_ = dir;
  int fd = CreateUnnamed(dir);
  unnamed_ = fd >= 0;
  if (!unnamed_) {
    const InterruptHold hold;  // a signal before the file is registered waits for it
    fd = CreateTemporary(dir, name, temp_path_);
    if (fd < 0 && existing != nullptr && (errno == EACCES || errno == EPERM)) {
      // A writable file in a folder that takes no new files: convert elsewhere
      // and copy the result into it.
      const char* tmp = std::getenv("TMPDIR");
      fd = CreateTemporary(std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/", name, temp_path_);
      kind_ = Kind::kCopiedInPlace;
    }
    if (fd >= 0) RemoveOnInterrupt(temp_path_.c_str());
  }
  if (fd < 0) {
    temp_path_.clear();
    throw SystemError("cannot create a file beside " + name_);
  }

  if (existing != nullptr && kind_ == Kind::kRenamedOver) {
    // Keep the owner and group where we may. A file whose group could not be
    // kept does not give that group's rights to another.
    struct stat made {};
    if (::fchown(fd, existing->st_uid, existing->st_gid) != 0 &&
        (::fstat(fd, &made) != 0 || made.st_gid != existing->st_gid)) {
      mode_ &= ~mode_t{070};
    }
  }
  if (::fchmod(fd, mode_) != 0 || (stream_ = ::fdopen(fd, "wb")) == nullptr) {
    const auto error = CannotWrite(name_);
    ::close(fd);
    ::unlink(temp_path_.c_str());
    ForgetOnInterrupt(temp_path_.c_str());
    temp_path_.clear();
    throw error;
  }
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr && stream_ != stdout) std::fclose(stream_);
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    ForgetOnInterrupt(temp_path_.c_str());
  }
}

void OutputFile::Write(const void* data, std::size_t bytes) {
  if (bytes != 0 && std::fwrite(data, 1, bytes, stream_) != bytes) {
    throw CannotWrite(name_);
  }
}

void OutputFile::WriteWhole(const void* data, std::size_t bytes) {
  const InterruptHold hold;
  Write(data, bytes);
  if (std::fflush(stream_) != 0) throw CannotWrite(name_);
}

void OutputFile::KeepOnInterrupt() {
  if (kind_ != Kind::kRenamedOver) return;
  const InterruptHold hold;
  if (unnamed_) {
    if (!NameUnnamed(::fileno(stream_), temp_dir_, target_.substr(temp_dir_.size()), temp_path_)) {
      temp_path_.clear();
      throw CannotWrite(name_);
    }
    unnamed_ = false;
  } else {
    ForgetOnInterrupt(temp_path_.c_str());
  }
  RenameOnInterrupt(temp_path_.c_str(), target_.c_str());
}

void OutputFile::Commit() {
  if (stream_ == stdout) {
    if (std::fflush(stdout) != 0) throw CannotWrite("standard output");
    return;
  }
  std::FILE* stream = std::exchange(stream_, nullptr);
  const FileDescriptor unnamed(unnamed_ ? ::fcntl(::fileno(stream), F_DUPFD_CLOEXEC, 0) : -1);
  bool ok = (!unnamed_ || unnamed.Valid()) && std::fflush(stream) == 0 && (WritesThrough() || ::fsync(::fileno(stream)) == 0);
  int error = ok ? 0 : errno;
  if (std::fclose(stream) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    errno = error;
    throw CannotWrite(name_);
  }
  if (WritesThrough()) return;
  if (unnamed_ && kind_ == Kind::kCopiedInPlace) {
    CopyIntoPlace(unnamed.Get());
    return;
  }
  if (unnamed_) {
    const InterruptHold hold;
    const std::string name = target_.substr(temp_dir_.size());
    if (!NameUnnamed(unnamed.Get(), temp_dir_, name, temp_path_)) {
      temp_path_.clear();
      throw CannotWrite(name_);
    }
    RemoveOnInterrupt(temp_path_.c_str());
  }
  if (kind_ == Kind::kRenamedOver && std::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    // A bind-mounted file is a mount point of its own: it takes new contents,
    // not a new file.
    if (errno != EBUSY && errno != EXDEV) throw CannotWrite(name_);
    kind_ = Kind::kCopiedInPlace;
  }
  if (kind_ == Kind::kCopiedInPlace) CopyIntoPlace(-1);
  ::unlink(temp_path_.c_str());
  ForgetOnInterrupt(temp_path_.c_str());
  temp_path_.clear();
}

// OUT is rewritten in place from the complete result (`unnamed`, or the
// temporary file's name where it is -1), so that it stays as it was or
// becomes complete: room for the whole result is reserved first, so that a
// full disk fails before OUT is touched, and from the first byte written
// until the copy is on disk, SIGINT, SIGTERM and SIGHUP wait.
void OutputFile::CopyIntoPlace(int unnamed) {
  const FileDescriptor from(unnamed >= 0 ? ::fcntl(unnamed, F_DUPFD_CLOEXEC, 0) : RetryOnInterrupt([&] {
    return ::open(temp_path_.c_str(), O_RDONLY | O_CLOEXEC);
  }));
  if (from.Valid() && ::lseek(from.Get(), 0, SEEK_SET) != 0) throw CannotWrite(name_);
  const FileDescriptor to(
      RetryOnInterrupt([&] { return ::open(target_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, mode_); }));
  struct stat result {};
  if (!from.Valid() || !to.Valid() || ::fstat(from.Get(), &result) != 0) throw CannotWrite(name_);
  // Blocks for OUT's whole new length, its contents and length left as they
  // are. A file system that cannot reserve (EOPNOTSUPP) gets the copy alone.
  if (result.st_size > 0 &&
      RetryOnInterrupt([&] { return ::fallocate(to.Get(), FALLOC_FL_KEEP_SIZE, 0, result.st_size); }) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    throw CannotWrite(name_);
  }
  const InterruptHold hold;
  off_t total = 0;
  struct stat info {};
  const bool ok = CopyAll(from.Get(), to.Get(), total) && ::ftruncate(to.Get(), total) == 0 &&
                  ::fstat(to.Get(), &info) == 0 &&
                  ((info.st_mode & 07000) == 0 || ::fchmod(to.Get(), info.st_mode & 0777) == 0) &&
                  ::fsync(to.Get()) == 0;
  if (!ok) throw CannotWrite(name_);
}

void RemoveLeftTemporaries(const std::string& path) {
  const std::string dir = DirectoryOf(path);
  const std::string hidden = HiddenName(dir, path.substr(dir.size())).substr(dir.size());
  const std::string prefix = hidden.substr(0, hidden.size() - 6);  // up to the XXXXXX
  const std::unique_ptr<DIR, decltype(&::closedir)> folder(::opendir(dir.empty() ? "." : dir.c_str()), ::closedir);
  if (!folder) return;
  std::vector<std::string> left;
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string name = entry->d_name;
    if (name.size() == hidden.size() && name.starts_with(prefix)) left.push_back(dir + name);
  }
  for (const std::string& file : left) ::unlink(file.c_str());
}

}  // namespace tovrangel::tool
