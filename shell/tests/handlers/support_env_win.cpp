#include <cstdlib>

#include "support.h"

namespace quillorant::test {

// _putenv_s changes the C library's copy and the process's own environment block together; an
// empty value removes the variable.
void put_env(const std::string& name, const std::optional<std::string>& value) {
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace quillorant::test
