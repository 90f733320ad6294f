// A Windows session that ends closes the program's windows through the window shell; there is
// no signal to turn into a request here.
#include "platform/platform.h"

namespace quillorant {

std::unique_ptr<TerminationWatch> watch_termination_requests(std::function<void()> on_request) {
  (void)on_request;
  return nullptr;
}

}  // namespace quillorant
