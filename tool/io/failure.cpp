/*
 * Classifies a thrown error by rethrowing it into catch clauses tried in order, and gives each
 * class the name the report writes.
 */
#include "tool/io/failure.h"

#include <new>

namespace tovrangel::tool {

FailureClass ClassOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Failure& failure) {
    return failure.Class();
  } catch (const std::bad_alloc&) {
    return FailureClass::kMemory;
  } catch (const std::logic_error&) {
    // Runtime errors that are not Failures, and any other thrown type, fall through to the input's
    // class.
    return FailureClass::kOther;
  } catch (...) {
    return FailureClass::kInput;
  }
}

const char* FailureClassName(FailureClass failure_class) {
  switch (failure_class) {
    case FailureClass::kUsage: return "usage";
    case FailureClass::kInput: return "input";
    case FailureClass::kOutput: return "output";
    case FailureClass::kMemory: return "memory";
    // kOther breaks out to the shared return, which also covers values outside the enumerators.
    case FailureClass::kOther: break;
  }
  return "other";
}

}  // namespace tovrangel::tool
