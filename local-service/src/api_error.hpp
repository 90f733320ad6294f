#pragma once

#include <string>

namespace ql {

// A refusal to hand back to the caller: HTTP status and a short reason.
struct ApiError {
    int status = 400;
    std::string detail;
};

}  // namespace ql
