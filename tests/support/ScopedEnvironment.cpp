/*
 * Copies the earlier value before changing the variable, since setenv may invalidate the pointer
 * getenv returned; an earlier value that was empty is restored as empty, not unset.
 */
#include "ScopedEnvironment.h"

#include <cstdlib>
#include <utility>

namespace ulvenar::test {

ScopedEnvironment::ScopedEnvironment(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    setenv(name_.c_str(), value, 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace ulvenar::test
