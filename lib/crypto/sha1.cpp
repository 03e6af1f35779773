// SHA-1 compression (FIPS 180-4) for callers that do their own padding.
// The message schedule is a rolling 16-word window in the caller's
// workspace instead of 80 words; the workspace keeps message-derived words
// after the call and the caller clears it.
#include <crypto/sha1.h>
#include <crypto/utils.h>
#include <vorix/unaligned.h>

namespace vorix {
void sha1_init(u32 *digest)
{
	digest[0] = 0x67452301u;
	digest[1] = 0xefcdab89u;
	digest[2] = 0x98badcfeu;
	digest[3] = 0x10325476u;
	digest[4] = 0xc3d2e1f0u;
}

void sha1_transform(u32 *digest, const char *data, u32 *W)
{
	u32 a = digest[0], b = digest[1], c = digest[2], d = digest[3], e = digest[4];

	for (int t = 0; t < 16; t++)
		W[t] = get_unaligned_be32(data + 4 * t);

	for (int t = 0; t < 80; t++) {
		u32 w;
		if (t < 16) {
			w = W[t];
		} else {
			w = rol32(W[(t - 3) & 15] ^ W[(t - 8) & 15] ^ W[(t - 14) & 15] ^ W[t & 15], 1);
			W[t & 15] = w;
		}
		u32 f, k;
		if (t < 20) {
			f = d ^ (b & (c ^ d));
			k = 0x5a827999u;
		} else if (t < 40) {
			f = b ^ c ^ d;
			k = 0x6ed9eba1u;
		} else if (t < 60) {
			f = (b & c) | (d & (b | c));
			k = 0x8f1bbcdcu;
		} else {
			f = b ^ c ^ d;
			k = 0xca62c1d6u;
		}
		u32 tmp = rol32(a, 5) + f + e + k + w;
		e = d;
		d = c;
		c = rol32(b, 30);
		b = a;
		a = tmp;
	}

	digest[0] += a;
	digest[1] += b;
	digest[2] += c;
	digest[3] += d;
	digest[4] += e;
}
} // namespace vorix
