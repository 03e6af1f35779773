// UUID and GUID text validation and parsing. The text is 36 characters:
// hexadecimal digits in groups of 8-4-4-4-12 joined by hyphens; a GUID
// stores its first three fields little-endian.
#include <vorix/uuid.h>
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/hex.h>

namespace vorix {
const u8 guid_index[UUID_SIZE] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
const u8 uuid_index[UUID_SIZE] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

namespace {
// Text position of each byte's hex pair.
const u8 si[UUID_SIZE] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
} // namespace

bool uuid_is_valid(const char *uuid)
{
	for (int i = 0; i < UUID_STRING_LEN; i++) {
		if (i == 8 || i == 13 || i == 18 || i == 23) {
			if (uuid[i] != '-')
				return false;
		} else if (!isxdigit(uuid[i])) {
			return false;
		}
	}
	return true;
}

int uuid_text_to_bytes(const char *uuid, u8 b[UUID_SIZE], const u8 ei[UUID_SIZE])
{
	for (int i = 0; i < UUID_SIZE; i++) {
		int hi = hex_to_bin(uuid[si[i] + 0]);
		int lo = hex_to_bin(uuid[si[i] + 1]);
		b[ei[i]] = (hi << 4) | lo;
	}
	return 0;
}

int uuid_parse(const char *uuid, uuid_t *u)
{
	if (!uuid_is_valid(uuid))
		return -EINVAL;
	return uuid_text_to_bytes(uuid, u->b, uuid_index);
}

int guid_parse(const char *uuid, guid_t *u)
{
	if (!uuid_is_valid(uuid))
		return -EINVAL;
	return uuid_text_to_bytes(uuid, u->b, guid_index);
}
} // namespace vorix
