// The page frame record and its overlays.
//
// One `page` per physical frame, in `mem_map` indexed by frame number. The
// five union words belong to the frame's current owner (buddy free lists,
// per-CPU lists, slab, compound tails, page cache); ownership passes at
// allocation and free. `flags` bits change atomically once a frame can be
// reached by others; `_refcount` changes only atomically.
#pragma once
#include <vorix/list.h>
#include <vorix/rcupdate.h>
#include <vorix/types.h>

namespace vorix {
struct kmem_cache;

struct page {
	unsigned long flags;
	union {
		struct {
			list_head lru;
			void *mapping;
			unsigned long index;
			unsigned long private_;
		};
		struct { // compound tail
			unsigned long compound_head;
			unsigned long tail_word1;
			void *tail_mapping;
			unsigned long tail_index;
			unsigned long tail_private;
		};
	};
	union {
		int mapcount;
		unsigned int page_type;
	};
	int _refcount;
	unsigned long memcg_binding;
} __aligned(8);
static_assert(sizeof(page) == 40, "page record: nine words, two-word aligned");

// The page record of a slab's first page seen as a slab.
struct slab {
	unsigned long flags;
	kmem_cache *owner_cache;
	union {
		struct {
			list_head partial_link; // second lru word and mapping
		};
		struct {
			slab *next_partial;
			int partial_slabs_left;
		};
		// A slab whose pages wait for a grace period.
		rcu_head rcu_link;
	};
	union {
		struct {
			void *slab_freelist; // index
			union {
				u32 counters; // private
				struct {
					u32 objects_in_use : 16;
					u32 object_count : 15;
					u32 cpu_owned : 1;
				};
			};
		};
		u64 freelist_counters;
	};
	int mapcount_unused;
	int refcount_unused;
	unsigned long memcg_binding;
} __aligned(8);
static_assert(sizeof(slab) == sizeof(page), "slab overlays page");
static_assert(offsetof(slab, slab_freelist) == offsetof(page, index), "slab freelist in index");
static_assert(offsetof(slab, counters) == offsetof(page, private_), "slab counters in private");
static_assert(offsetof(slab, partial_link) == offsetof(page, lru) + 4, "partial link");
static_assert(offsetof(slab, rcu_link) + sizeof(rcu_head) <= offsetof(slab, slab_freelist), "grace-period link");
static_assert(offsetof(slab, freelist_counters) % 8 == 0, "double word aligned");

// Page flag bits.
enum pageflags {
	PG_locked = 0,
	PG_writeback = 1,
	PG_referenced = 2,
	PG_uptodate = 3,
	PG_dirty = 4,
	PG_lru = 5,
	PG_head = 6,
	PG_waiters = 7,
	PG_active = 8,
	PG_workingset = 9,
	PG_error = 10,
	PG_slab = 11,
	PG_owner_priv_1 = 12,
	PG_arch_1 = 13,
	PG_reserved = 14,
	PG_private = 15,
	PG_private_2 = 16,
	PG_mappedtodisk = 17,
	PG_reclaim = 18,
	PG_swapbacked = 19,
	PG_unevictable = 20,
	PG_mlocked = 21,
	PG_uncached = 22,
	NR_PAGEFLAGS = 23,
};

#define PAGE_FLAGS_CHECK_AT_FREE 0x31c923ul
#define PAGE_FLAGS_CHECK_AT_PREP 0x7ffffful
#define ZONES_PGSHIFT 30

// Page types live in `page_type` as cleared bits under the 0xF0000000 base.
#define PAGE_TYPE_BASE 0xf0000000u
#define PG_hugetlb 0x800u
#define PG_offline 0x100u
#define PG_guard 0x400u
#define PG_table 0x200u
#define PG_buddy 0x80u
#define COMPOUND_TAIL_MAPPING ((void *)0x400)
} // namespace vorix
