// Base64 encoding and decoding. The encoder always pads; the decoder takes
// '=' anywhere as six zero bits (so padding is optional) and refuses any
// other character outside the alphabet, and any set bit left over at the
// end.
#include <vorix/base64.h>
#include <vorix/string.h>

namespace vorix {
namespace {
const char base64_table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(unsigned char c)
{
	if (c >= 'A' && c <= 'Z')
		return c - 'A';
	if (c >= 'a' && c <= 'z')
		return c - 'a' + 26;
	if (c >= '0' && c <= '9')
		return c - '0' + 52;
	if (c == '+')
		return 62;
	if (c == '/')
		return 63;
	return -1;
}
} // namespace

int base64_encode(const unsigned char *src, int srclen, char *dst)
{
	unsigned int ac = 0;
	int bits = 0;
	char *cp = dst;
	for (int i = 0; i < srclen; i++) {
		ac = (ac << 8) | src[i];
		bits += 8;
		do {
			bits -= 6;
			*cp++ = base64_table[(ac >> bits) & 0x3f];
		} while (bits >= 6);
	}
	if (bits) {
		*cp++ = base64_table[(ac << (6 - bits)) & 0x3f];
		bits -= 6;
	}
	while (bits < 0) {
		*cp++ = '=';
		bits += 2;
	}
	return (int)(cp - dst);
}

int base64_decode(const char *src, int srclen, unsigned char *dst)
{
	unsigned int ac = 0;
	int bits = 0;
	unsigned char *bp = dst;
	for (int i = 0; i < srclen; i++) {
		unsigned char c = src[i];
		if (c == '=') {
			ac = ac << 6;
			bits += 6;
			if (bits >= 8)
				bits -= 8;
			continue;
		}
		int v = base64_value(c);
		if (v < 0)
			return -1;
		ac = (ac << 6) | v;
		bits += 6;
		if (bits >= 8) {
			bits -= 8;
			*bp++ = (unsigned char)(ac >> bits);
		}
	}
	if (ac & ((1u << bits) - 1))
		return -1;
	return (int)(bp - dst);
}
} // namespace vorix
