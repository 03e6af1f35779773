// Parsing of a textual MAC address ("00:11:22:33:44:55").
#pragma once
#include <vorix/types.h>

namespace vorix {
// True with the 6 bytes filled, or false with mac untouched. Characters
// after the 17th are not examined.
bool mac_pton(const char *s, u8 *mac);
} // namespace vorix
