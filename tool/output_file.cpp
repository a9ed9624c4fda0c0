/*
 * Writes output into a hidden temporary file beside the destination that Commit renames over it,
 * or straight to standard output for "-", and opens input files or standard input. The temporary
 * gets the destination's mode or the umask default. Commit flushes, syncs, closes and renames. Any
 * failure, or destruction without Commit, deletes the temporary and leaves the destination as it
 * was.
 */
#include "tool/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace tovrangel::tool {
namespace {

std::string Describe(const std::string& path) { return path == "-" ? "standard output" : "'" + path + "'"; }

std::runtime_error SystemError(const std::string& what) {
  // Reads errno when called, so callers build it before any other call can change errno.
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// A new file gets what the user's umask allows; a replaced one keeps its mode.
mode_t ModeFor(const std::string& path) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    return existing.st_mode & 07777;
  }
  // Reading the umask means setting it, so it is put back at once; umask 022 gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (path == "-") {
    stream_ = stdout;
    return;
  }
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    throw std::runtime_error("cannot write " + Describe(path) + ": it is a directory");
  }
  // "out/a.png" becomes "out/.a.png.tmp-XXXXXX"; keeping the temporary in the destination's
  // directory lets rename replace it within one filesystem.
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = dir + "." + name + ".tmp-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    throw SystemError("cannot create a file beside " + Describe(path));
  }
  temp_path_ = pattern;
  if (::fchmod(fd, ModeFor(path)) != 0 || (stream_ = ::fdopen(fd, "wb")) == nullptr) {
    // Built before close and unlink so that their errno does not replace the failure's.
    const auto error = SystemError("cannot write " + Describe(path));
    ::close(fd);
    ::unlink(temp_path_.c_str());
    throw error;
  }
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr && stream_ != stdout) {
    std::fclose(stream_);
    ::unlink(temp_path_.c_str());
  }
}

void OutputFile::Write(const void* data, std::size_t bytes) {
  if (bytes != 0 && std::fwrite(data, 1, bytes, stream_) != bytes) {
    throw SystemError("cannot write " + Describe(path_));
  }
}

void OutputFile::Commit() {
  if (stream_ == stdout) {
    if (std::fflush(stdout) != 0) {
      throw SystemError("cannot write standard output");
    }
    return;
  }
  // Cleared first so the destructor never closes the stream again, even when Commit throws.
  std::FILE* stream = std::exchange(stream_, nullptr);
  bool ok = std::fflush(stream) == 0 && ::fsync(::fileno(stream)) == 0;
  // Keeps the first failure's errno; later errors do not replace it.
  int error = ok ? 0 : errno;
  if (std::fclose(stream) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp_path_.c_str());
    errno = error;
    throw SystemError("cannot write " + Describe(path_));
  }
}

InputFile OpenInput(const std::string& path) {
  if (path == "-") {
    // The no-op deleter leaves standard input open.
    return InputFile(stdin, [](std::FILE*) {});
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw std::runtime_error("cannot read '" + path + "': it is a directory");
  }
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) {
    throw SystemError("cannot read '" + path + "'");
  }
  return InputFile(stream, [](std::FILE* f) { std::fclose(f); });
}

}  // namespace tovrangel::tool
