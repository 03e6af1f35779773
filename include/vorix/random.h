// The kernel's random-number generator, as the library uses it.
#pragma once
#include <vorix/types.h>

namespace vorix {
void get_random_bytes(void *buf, size_t len);
} // namespace vorix
