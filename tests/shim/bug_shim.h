// Controls of the warning-trap stand-in (tests/shim/bug.cpp).
#pragma once

namespace vorix_shim {
// Number of warning reports raised so far in this test program.
extern int warnings_raised;
} // namespace vorix_shim
