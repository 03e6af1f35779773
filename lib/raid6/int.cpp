// RAID-6 syndromes in plain 32-bit integer code, one to eight words
// interleaved per step. Q is formed by Horner's rule from the highest data
// block down: Q = {02} Q + D_z, where {02} times every byte of a word is a
// shift with 0x1d folded into the bytes whose top bit was set.
#include <vorix/raid/pq.h>
#include <vorix/unaligned.h>

namespace vorix {
namespace {
inline u32 mask_top(u32 v)
{
	v &= 0x80808080u;
	return (v << 1) - (v >> 7);
}

inline u32 times2(u32 v) { return ((v << 1) & 0xfefefefeu) ^ (mask_top(v) & 0x1d1d1d1du); }

inline u32 ld(const u8 *p) { return get_unaligned_le32(p); }
inline void st(u8 *p, u32 v) { put_unaligned_le32(v, p); }

template <int U> void int_gen_syndrome(int disks, size_t bytes, void **ptrs)
{
	u8 **dptr = reinterpret_cast<u8 **>(ptrs);
	const int z0 = disks - 3;
	u8 *p = dptr[z0 + 1], *q = dptr[z0 + 2];

	for (size_t d = 0; d < bytes; d += 4 * U) {
		u32 wp[U], wq[U];
		for (int u = 0; u < U; u++)
			wp[u] = wq[u] = ld(dptr[z0] + d + 4 * u);
		for (int z = z0 - 1; z >= 0; z--) {
			for (int u = 0; u < U; u++) {
				u32 wd = ld(dptr[z] + d + 4 * u);
				wp[u] ^= wd;
				wq[u] = times2(wq[u]) ^ wd;
			}
		}
		for (int u = 0; u < U; u++) {
			st(p + d + 4 * u, wp[u]);
			st(q + d + 4 * u, wq[u]);
		}
	}
}

template <int U> void int_xor_syndrome(int disks, int start, int stop, size_t bytes, void **ptrs)
{
	u8 **dptr = reinterpret_cast<u8 **>(ptrs);
	const int z0 = stop;
	u8 *p = dptr[disks - 2], *q = dptr[disks - 1];

	for (size_t d = 0; d < bytes; d += 4 * U) {
		u32 wp[U], wq[U];
		for (int u = 0; u < U; u++)
			wp[u] = wq[u] = ld(dptr[z0] + d + 4 * u);
		for (int z = z0 - 1; z >= start; z--) {
			for (int u = 0; u < U; u++) {
				u32 wd = ld(dptr[z] + d + 4 * u);
				wp[u] ^= wd;
				wq[u] = times2(wq[u]) ^ wd;
			}
		}
		// The lower blocks contribute only their powers of {02}.
		for (int z = start - 1; z >= 0; z--)
			for (int u = 0; u < U; u++)
				wq[u] = times2(wq[u]);
		for (int u = 0; u < U; u++) {
			st(p + d + 4 * u, ld(p + d + 4 * u) ^ wp[u]);
			st(q + d + 4 * u, ld(q + d + 4 * u) ^ wq[u]);
		}
	}
}
} // namespace

const raid6_calls raid6_intx1 = {int_gen_syndrome<1>, int_xor_syndrome<1>, nullptr, "int32x1", 0};
const raid6_calls raid6_intx2 = {int_gen_syndrome<2>, int_xor_syndrome<2>, nullptr, "int32x2", 0};
const raid6_calls raid6_intx4 = {int_gen_syndrome<4>, int_xor_syndrome<4>, nullptr, "int32x4", 0};
const raid6_calls raid6_intx8 = {int_gen_syndrome<8>, int_xor_syndrome<8>, nullptr, "int32x8", 0};
} // namespace vorix
