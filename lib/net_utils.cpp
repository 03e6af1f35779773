// mac_pton: validate all 17 characters first, then write the 6 bytes, so a
// rejected text leaves the output as it was.
#include <vorix/ctype.h>
#include <vorix/hex.h>
#include <vorix/mac_pton.h>
#include <vorix/string.h>

namespace vorix {
bool mac_pton(const char *s, u8 *mac)
{
	if (strnlen(s, 17) < 17)
		return false;
	for (int i = 0; i < 6; i++) {
		if (!isxdigit(s[i * 3]) || !isxdigit(s[i * 3 + 1]))
			return false;
		if (i != 5 && s[i * 3 + 2] != ':')
			return false;
	}
	for (int i = 0; i < 6; i++)
		mac[i] = (u8)((hex_to_bin((unsigned char)s[i * 3]) << 4) |
			      hex_to_bin((unsigned char)s[i * 3 + 1]));
	return true;
}
} // namespace vorix
