// ChaCha and HChaCha block functions. The working block lives on the stack
// and is wiped before return so that no keystream stays behind.
//
// A round count other than 12 or 20 is a caller error, reported once; the
// rounds still run two at a time while fewer than nrounds are done.
#include <crypto/chacha.h>
#include <crypto/utils.h>
#include <vorix/bug.h>
#include <vorix/unaligned.h>

namespace vorix {
#define QR(a, b, c, d)                  \
	do {                            \
		a += b;                 \
		d = rol32(d ^ a, 16);   \
		c += d;                 \
		b = rol32(b ^ c, 12);   \
		a += b;                 \
		d = rol32(d ^ a, 8);    \
		c += d;                 \
		b = rol32(b ^ c, 7);    \
	} while (0)

static void chacha_apply_rounds(u32 *x, int nrounds)
{
	WARN_ON_ONCE(nrounds != 20 && nrounds != 12);

	for (int i = 0; i < nrounds; i += 2) {
		QR(x[0], x[4], x[8], x[12]);
		QR(x[1], x[5], x[9], x[13]);
		QR(x[2], x[6], x[10], x[14]);
		QR(x[3], x[7], x[11], x[15]);

		QR(x[0], x[5], x[10], x[15]);
		QR(x[1], x[6], x[11], x[12]);
		QR(x[2], x[7], x[8], x[13]);
		QR(x[3], x[4], x[9], x[14]);
	}
}

void chacha_block_generic(u32 *state, u8 *stream, int nrounds)
{
	u32 x[16];

	for (int i = 0; i < 16; i++)
		x[i] = state[i];
	chacha_apply_rounds(x, nrounds);
	for (int i = 0; i < 16; i++)
		put_unaligned_le32(x[i] + state[i], stream + 4 * i);
	state[12]++;
	memzero_explicit(x, sizeof(x));
}

void hchacha_block_generic(const u32 *state, u32 *out, int nrounds)
{
	u32 x[16];

	for (int i = 0; i < 16; i++)
		x[i] = state[i];
	chacha_apply_rounds(x, nrounds);
	for (int i = 0; i < 4; i++) {
		out[i] = x[i];
		out[4 + i] = x[12 + i];
	}
	memzero_explicit(x, sizeof(x));
}
} // namespace vorix
