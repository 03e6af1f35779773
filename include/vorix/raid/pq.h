// RAID-6 P/Q syndromes over GF(2^8) (polynomial 0x11d, generator {02}) and
// recovery of two lost blocks. A stripe is an array of disks block
// pointers: data blocks 0 .. disks-3, then P, then Q, each bytes long
// (bytes a multiple of the chosen member's step; whole pages in practice).
#pragma once
#include <vorix/types.h>

namespace vorix {
struct raid6_calls {
	void (*gen_syndrome)(int disks, size_t bytes, void **ptrs);
	void (*xor_syndrome)(int disks, int start, int stop, size_t bytes, void **ptrs);
	int (*valid)(); // null: always usable
	const char *name;
	int priority;
};

struct raid6_recov_calls {
	void (*data2)(int disks, size_t bytes, int faila, int failb, void **ptrs);
	void (*datap)(int disks, size_t bytes, int faila, void **ptrs);
	int (*valid)();
	const char *name;
	int priority;
};

extern raid6_calls raid6_call;
extern const raid6_calls *const raid6_gen_candidates[];
extern const raid6_recov_calls *const raid6_recov_candidates[];
extern const raid6_calls raid6_intx1, raid6_intx2, raid6_intx4, raid6_intx8;
extern const raid6_recov_calls raid6_recov_intx1;

extern void (*raid6_2data_recov)(int disks, size_t bytes, int faila, int failb, void **ptrs);
extern void (*raid6_datap_recov)(int disks, size_t bytes, int faila, void **ptrs);

extern const u8 raid6_gfmul[256][256];
extern const u8 raid6_vgfmul[256][32];
extern const u8 raid6_gfexp[256];
extern const u8 raid6_gflog[256];
extern const u8 raid6_gfinv[256];
extern const u8 raid6_gfexi[256];
extern const u8 raid6_empty_zero_page[4096];

// Start-up ("subsys" level): benchmarks the supported members and
// publishes the fastest; 0, -ENOMEM or -EINVAL.
int raid6_select_algo();
} // namespace vorix
