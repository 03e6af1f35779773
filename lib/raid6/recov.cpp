// RAID-6 recovery, integer form: two lost data blocks, or one data block
// and P, rebuilt from the surviving blocks with table multiplications.
// Both borrow the caller's pointer array for one syndrome computation and
// put it back as it was.
#include <vorix/raid/pq.h>

namespace vorix {
static void raid6_2data_recov_intx1(int disks, size_t bytes, int faila, int failb, void **ptrs)
{
	u8 *p = static_cast<u8 *>(ptrs[disks - 2]), *q = static_cast<u8 *>(ptrs[disks - 1]);

	// P and Q of the stripe without a and b, computed into a's and b's
	// own buffers.
	u8 *dp = static_cast<u8 *>(ptrs[faila]), *dq = static_cast<u8 *>(ptrs[failb]);
	ptrs[faila] = const_cast<u8 *>(raid6_empty_zero_page);
	ptrs[failb] = const_cast<u8 *>(raid6_empty_zero_page);
	ptrs[disks - 2] = dp;
	ptrs[disks - 1] = dq;
	raid6_call.gen_syndrome(disks, bytes, ptrs);
	ptrs[faila] = dp;
	ptrs[failb] = dq;
	ptrs[disks - 2] = p;
	ptrs[disks - 1] = q;

	const u8 *pbmul = raid6_gfmul[raid6_gfexi[failb - faila]];
	const u8 *qmul = raid6_gfmul[raid6_gfinv[raid6_gfexp[faila] ^ raid6_gfexp[failb]]];
	for (size_t i = 0; i < bytes; i++) {
		u8 px = p[i] ^ dp[i];
		u8 qx = qmul[q[i] ^ dq[i]];
		dq[i] = pbmul[px] ^ qx; // D_b
		dp[i] = dq[i] ^ px;     // D_a
	}
}

static void raid6_datap_recov_intx1(int disks, size_t bytes, int faila, void **ptrs)
{
	u8 *p = static_cast<u8 *>(ptrs[disks - 2]), *q = static_cast<u8 *>(ptrs[disks - 1]);

	// P without a into P's buffer, Q without a into a's buffer.
	u8 *dq = static_cast<u8 *>(ptrs[faila]);
	ptrs[faila] = const_cast<u8 *>(raid6_empty_zero_page);
	ptrs[disks - 1] = dq;
	raid6_call.gen_syndrome(disks, bytes, ptrs);
	ptrs[faila] = dq;
	ptrs[disks - 1] = q;

	const u8 *qmul = raid6_gfmul[raid6_gfinv[raid6_gfexp[faila]]];
	for (size_t i = 0; i < bytes; i++) {
		dq[i] = qmul[q[i] ^ dq[i]];
		p[i] ^= dq[i];
	}
}

const raid6_recov_calls raid6_recov_intx1 = {raid6_2data_recov_intx1, raid6_datap_recov_intx1, nullptr, "intx1", 0};
} // namespace vorix
