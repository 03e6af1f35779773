// Controls of the set-up's host stand-ins.
#pragma once
#include <string>

namespace vorix_shim {
// Everything the set-up code printed since the test last cleared it.
extern std::string setup_output;
} // namespace vorix_shim
