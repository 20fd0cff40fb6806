// One environment variable set, or unset, for as long as the object lives;
// afterwards it has its earlier value again, or is unset again.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace ulvenar::test {

class ScopedEnvironment {
 public:
  // A null `value` unsets the variable.
  ScopedEnvironment(std::string name, const char* value);
  ScopedEnvironment(std::string name, const std::string& value) : ScopedEnvironment(std::move(name), value.c_str()) {}
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace ulvenar::test
