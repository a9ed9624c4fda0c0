// Why a run failed, told by what retrying would do: the class travels with
// the error, from where it is thrown to the exit status and the report.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace tovrangel::tool {

// Each class is its exit status. A batch exits with the highest of its
// files', so that what retrying may mend (output, memory) outranks what it
// cannot (input).
enum class FailureClass {
  kOther = 1,   // none of the others: the tool's own fault
  kUsage = 2,   // the command line
  kInput = 3,   // IN unreadable, damaged, or not convertible as asked: retrying will not help
  kOutput = 4,  // OUT not writable, or the disk full: retry with room, or elsewhere
  kMemory = 5,  // the memory budget or the machine's limit: retry with more, or on a larger node
};

// An error that names its class. Errors thrown without one are taken as the
// input's (ClassOf).
class Failure : public std::runtime_error {
 public:
  Failure(FailureClass failure_class, const std::string& message)
      : std::runtime_error(message), class_(failure_class) {}
  FailureClass Class() const { return class_; }

 private:
  FailureClass class_;
};

// The class of a thrown error: a Failure's own; memory for std::bad_alloc;
// the tool's own for a std::logic_error; the input's for any other.
FailureClass ClassOf(const std::exception_ptr& error);

// The class as the report writes it: "usage", "input", "output", "memory" or "other".
const char* FailureClassName(FailureClass failure_class);

}  // namespace tovrangel::tool
