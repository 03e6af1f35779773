// The object allocator's records (internal to mm/).
//
// A cache hands out equal objects from slabs (blocks of 2^order pages).
// Each CPU allocates from its active slab through `cpu_freelist`, changed
// together with `transaction_id` by one 64-bit compare-exchange; slabs with
// free objects wait on the CPU's partial chain or the node's partial list
// (under `partial_lock`). A slab's `slab_freelist` and counters change
// together by a 64-bit compare-exchange.
#pragma once
#ifdef __VORIX_HOST__
// The host shim has its own stand-in record named kmem_cache; the real one
// gets another name in host builds so that both can live in one program.
#define kmem_cache slab_cache_record
#endif
#include <vorix/slab.h>
#include "internal.h"


#define SLAB_SANITY_CHECKS 0x00000100u
#define SLAB_RED_ZONE 0x00000400u
#define SLAB_POISON 0x00000800u
#define SLAB_KMALLOC_CACHE 0x00001000u
#define SLAB_CACHE_DMA 0x00004000u
#define SLAB_CACHE_DMA32 0x00008000u
#define SLAB_STORE_USER 0x00010000u
#define SLAB_PANIC_ON_FAILURE 0x00040000u
#define SLAB_DESTROY_BY_RCU 0x00080000u
#define SLAB_MEM_SPREAD_HINT 0x00100000u
#define SLAB_TRACE 0x00200000u
#define SLAB_NO_LEAK_TRACE 0x00800000u
#define SLAB_UNMERGEABLE 0x01000000u
#define SLAB_MEMCG_ACCOUNT 0x04000000u
#define SLAB_NO_USER_DEBUG 0x10000000u
#define SLAB_SKIP_KFENCE 0x20000000u
#define SLAB_DOUBLE_CMPXCHG 0x40000000u
#define SLAB_POISON_OBJECT 0x80000000u
#define SLAB_ACCEPTED_FLAGS 0x15bffd00u
#define SLAB_KEPT_FLAGS 0x15affd00u
#define SLAB_DEBUG_SET 0x00210d00u
#define SLAB_NEVER_MERGE_SET 0x01a90c00u
#define SLAB_MERGE_SAME_SET 0x0402c000u

#define KMALLOC_MAX_CACHE_SIZE 8192u
#define KMALLOC_SHIFT_HIGH 13
#define NR_KMALLOC_KINDS 4
#define SLAB_CACHE_LINE 64u

namespace vorix {
struct slab_cpu_state {
	union {
		struct {
			void *cpu_freelist;
			unsigned long transaction_id;
		};
		u64 pair;
	};
	slab *active_slab;
	slab *cpu_partial_list;
} __aligned(8);

struct kmem_cache_node {
	spinlock_t partial_lock;
	unsigned long partial_count;
	list_head partial_list;
	long slab_count;    // atomic
	long total_objects; // atomic
	list_head full_list;
};

struct kmem_cache {
	slab_cpu_state *cpu_state;
	u32 flags;
	unsigned long min_partial;
	u32 object_stride;
	u32 object_size;
	struct {
		u32 m;
		u8 sh1, sh2;
	} stride_reciprocal;
	u32 free_pointer_offset;
	u32 cpu_partial;
	u32 cpu_partial_slab_limit;
	u32 layout;
	u32 min_layout;
	u32 slab_gfp;
	s32 refcount;
	void (*ctor)(void *);
	u32 metadata_offset;
	u32 align;
	u32 left_redzone;
	const char *name;
	list_head cache_link;
	kmem_cache_node *node_part;
};

enum kmalloc_kind { KMALLOC_NORMAL, KMALLOC_RECLAIM, KMALLOC_DMA, KMALLOC_CGROUP };

extern kmem_cache *kmalloc_caches[NR_KMALLOC_KINDS][KMALLOC_SHIFT_HIGH + 1];
extern list_head slab_cache_list;
extern int slab_boot_state;
extern bool slab_merge_disabled;
extern unsigned int slub_min_order, slub_max_order, slub_min_objects;
extern unsigned int slab_nr_cpus;

inline unsigned int layout_order(u32 l) { return l >> 16; }
inline unsigned int layout_objects(u32 l) { return l & 0xffff; }

// Layout and sizing (exposed for tests).
int slab_calculate_sizes(kmem_cache *s);
unsigned int slab_calculate_order(unsigned int stride);
unsigned int slab_align(u32 flags, unsigned int align, unsigned int size);
int slab_cache_open(kmem_cache *s, u32 flags);
unsigned int kmalloc_index(size_t size);
const char *kmalloc_class_name(int kind, unsigned int index);

// The allocator proper, under names the host shim does not use.
void slab_allocator_init();
kmem_cache *slab_cache_create(const char *name, unsigned int size, unsigned int align, u32 flags,
			      void (*ctor)(void *));
void slab_cache_destroy(kmem_cache *s);
int slab_cache_shrink(kmem_cache *s);
void *slab_cache_alloc(kmem_cache *s, gfp_t gfp);
void slab_cache_free(kmem_cache *s, void *obj);
int slab_cache_alloc_bulk(kmem_cache *s, gfp_t gfp, size_t nr, void **p);
void slab_cache_free_bulk(kmem_cache *s, size_t nr, void **p);
void *slab_kmalloc(size_t size, gfp_t gfp);
void *slab_kmalloc_large(size_t size, gfp_t gfp);
void slab_kfree(const void *p);
size_t slab_ksize(const void *p);
void *slab_krealloc(const void *p, size_t new_size, gfp_t gfp);
size_t kmalloc_size_roundup(size_t size);
kmem_cache *kmalloc_class_for(size_t size, gfp_t gfp);
void slab_flush_cpu(kmem_cache *s, int cpu);
int slab_cpu_dead(unsigned int cpu);

// What is known of an object for reports; entries not known are null.
struct slab_object_info {
	void *ptr;
	slab *sl;
	kmem_cache *cache;
	void *start;               // the object's slot
	unsigned long data_offset; // the left red zone in front of the object
	void *alloc_caller;
	void *alloc_stack[16];
	void *free_stack[16];
};
void slab_object_info_fill(slab_object_info *info, void *object, slab *sl);
// kmem_dump_obj's report of a slab object; false when p is none.
bool slab_dump_obj(const void *p);

struct slab_info {
	unsigned long active_objs, num_objs, active_slabs, num_slabs;
	unsigned int objects_per_slab, cache_order;
};
void slab_get_info(kmem_cache *s, slab_info *info);
// Writes /proc/slabinfo's text into buf; returns the length.
size_t slabinfo_show(char *buf, size_t size);
void dump_unreclaimable_slabs();
} // namespace vorix
