// Concatenation of two null-terminated pointer arrays into a new one.
#pragma once

namespace vorix {
void **__memcat_p(void **a, void **b);
} // namespace vorix
