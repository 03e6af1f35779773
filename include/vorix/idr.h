// ID allocators.
//
// idr: hands out integer IDs and remembers a pointer for each, on the
// radix-tree interface with tag 0 marking free IDs. No internal lock: the
// caller serialises allocation, removal and replacement (usually a spin lock
// taken after idr_preload); idr_find and the iterators may run under RCU.
// An allocated ID may hold a null pointer.
//
// ida: hands out bare IDs from an allocating XArray whose entry i covers IDs
// 1024 i .. 1024 i + 1023, as a value entry while only the low 31 bits are
// used, else as a 1024-bit leaf bitmap. The ida takes its array's lock
// itself, with interrupts disabled.
#pragma once
#include <vorix/radix-tree.h>

#define IDR_FREE 0
#define IDR_RT_MARKER (ROOT_IS_IDR | (1u << ROOT_TAG_SHIFT))
#define INT_MAX_ID 0x7FFFFFFFu

namespace vorix {
struct idr {
	radix_tree_root tree;
	u32 id_base;
	u32 next_id;
};

#define IDR_INIT_BASE(base) ::vorix::idr{{{0}, IDR_RT_MARKER, nullptr}, (base), 0}
#define IDR_INIT IDR_INIT_BASE(0)
#define DEFINE_IDR(name) ::vorix::idr name = IDR_INIT

inline void idr_init_base(idr *idr, u32 base)
{
	INIT_RADIX_TREE(&idr->tree, 0);
	idr->tree.flags = IDR_RT_MARKER;
	idr->id_base = base;
	idr->next_id = 0;
}
inline void idr_init(idr *idr) { idr_init_base(idr, 0); }
inline bool idr_is_empty(const idr *idr)
{
	return idr->tree.head == nullptr && radix_tree_tagged(&idr->tree, IDR_FREE);
}
inline void idr_preload_end() { preempt_enable(); }

void idr_preload(gfp_t gfp);
int idr_alloc_u32(idr *idr, void *ptr, u32 *id, unsigned long max, gfp_t gfp);
int idr_alloc(idr *idr, void *ptr, int start, int end, gfp_t gfp);
int idr_alloc_cyclic(idr *idr, void *ptr, int start, int end, gfp_t gfp);
void *idr_remove(idr *idr, unsigned long id);
void *idr_find(const idr *idr, unsigned long id);
void *idr_replace(idr *idr, void *ptr, unsigned long id);
int idr_for_each(const idr *idr, int (*fn)(int id, void *p, void *data), void *data);
void *idr_get_next_ul(idr *idr, unsigned long *nextid);
void *idr_get_next(idr *idr, int *nextid);
void idr_destroy(idr *idr);

#define IDA_BITMAP_LONGS 32
#define IDA_BITMAP_BITS (IDA_BITMAP_LONGS * BITS_PER_LONG)
#define BITS_PER_XA_VALUE (BITS_PER_LONG - 1)
#define IDA_INIT_FLAGS (XA_FLAGS_LOCK_IRQ | XA_FLAGS_ALLOC)

struct ida_leaf_bitmap {
	unsigned long bitmap[IDA_BITMAP_LONGS];
};

struct ida {
	xarray xa;
};

inline void ida_init(ida *ida) { xa_init_flags(&ida->xa, IDA_INIT_FLAGS); }
inline bool ida_is_empty(const ida *ida) { return xa_empty(&ida->xa); }
int ida_alloc_range(ida *ida, unsigned int min, unsigned int max, gfp_t gfp);
inline int ida_alloc(ida *ida, gfp_t gfp) { return ida_alloc_range(ida, 0, ~0u, gfp); }
inline int ida_alloc_min(ida *ida, unsigned int min, gfp_t gfp) { return ida_alloc_range(ida, min, ~0u, gfp); }
inline int ida_alloc_max(ida *ida, unsigned int max, gfp_t gfp) { return ida_alloc_range(ida, 0, max, gfp); }
void ida_free(ida *ida, unsigned int id);
void ida_destroy(ida *ida);
} // namespace vorix
