// Stack depot: stores each distinct call stack once and names it by a
// 32-bit handle, so that debugging code can remember where an object came
// from for one word per object.
//
// Records live in pools of DEPOT_POOL_SIZE bytes filled from the start and
// never freed; a handle is (pool index, offset / 16, valid bit), leaving five
// bits to the caller. A hash table of record chains finds a stack again.
//
// Locking: look-ups take no lock. Records never change once linked, and a
// record is linked with a release store pairing with the acquire load of
// the bucket head. Pool memory, the pool index and the offset change only
// under depot_lock, taken with interrupts off, so saving works in any
// context. Pages are never allocated under the lock: a caller that may
// allocate brings the next pool along when next_pool_required says one is
// due; callers that may not can only fill pools that already exist.
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/compiler.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/jhash.h>
#include <vorix/kstrtox.h>
#include <vorix/mm.h>
#include <vorix/mm_util.h>
#include <vorix/mutex.h>
#include <vorix/printk.h>
#include <vorix/spinlock.h>
#include <vorix/stackdepot.h>
#include <vorix/stacktrace.h>
#include <vorix/string.h>

namespace vorix {
namespace {
constexpr u32 STACK_HASH_SEED = 0x9747b28c;
constexpr unsigned long STACK_HASH_TABLE_MIN = 4096;
constexpr unsigned long STACK_HASH_TABLE_MAX = 1048576;
constexpr u32 DEPOT_OFFSET_SHIFT = DEPOT_POOL_INDEX_BITS;
constexpr u32 DEPOT_VALID_SHIFT = DEPOT_OFFSET_SHIFT + DEPOT_OFFSET_BITS;
constexpr u32 DEPOT_EXTRA_SHIFT = DEPOT_VALID_SHIFT + DEPOT_VALID_BITS;
constexpr u32 DEPOT_EXTRA_MASK = ((1u << STACK_DEPOT_EXTRA_BITS) - 1) << DEPOT_EXTRA_SHIFT;
static_assert(DEPOT_EXTRA_SHIFT + STACK_DEPOT_EXTRA_BITS == DEPOT_HANDLE_BITS, "handle layout");
static_assert(DEPOT_POOL_LIMIT <= (1u << DEPOT_POOL_INDEX_BITS), "pool index field");
static_assert((DEPOT_POOL_SIZE >> DEPOT_STACK_ALIGN) <= (1u << DEPOT_OFFSET_BITS), "offset field");

struct depot_record {
	depot_record *next;
	u32 hash;
	u32 size;
	depot_stack_handle_t handle;
	unsigned long *entries() { return reinterpret_cast<unsigned long *>(this + 1); }
};
static_assert(sizeof(depot_record) == 16, "a record header is 16 bytes on i686");
static_assert(sizeof(unsigned long) == 4, "entries are 32-bit addresses");

bool stack_depot_disabled;
bool stack_depot_want_early_init;
bool stack_depot_early_init_done;
depot_record **stack_table;
u32 stack_hash_mask;

void *stack_pools[DEPOT_POOL_LIMIT];
int pool_index;
size_t pool_offset;
// Set when the next caller that may allocate should bring a pool along.
int next_pool_required = 1;

spinlock_t depot_lock;
DEFINE_MUTEX(init_mutex);

size_t record_size(unsigned int nr_entries)
{
	size_t raw = sizeof(depot_record) + nr_entries * sizeof(unsigned long);
	return (raw + (1u << DEPOT_STACK_ALIGN) - 1) & ~(size_t)((1u << DEPOT_STACK_ALIGN) - 1);
}

// Called with depot_lock held: prealloc becomes the current pool when that
// has none yet, otherwise the next one.
void depot_init_pool(void **prealloc)
{
	if (!__atomic_load_n(&next_pool_required, __ATOMIC_ACQUIRE))
		return;
	if (!stack_pools[pool_index]) {
		stack_pools[pool_index] = *prealloc;
		*prealloc = nullptr;
	} else {
		if (pool_index + 1 < DEPOT_POOL_LIMIT) {
			stack_pools[pool_index + 1] = *prealloc;
			*prealloc = nullptr;
		}
		__atomic_store_n(&next_pool_required, 0, __ATOMIC_RELEASE);
	}
}

// Called with depot_lock held.
depot_record *depot_alloc_stack(const unsigned long *entries, unsigned int size, u32 hash, void **prealloc)
{
	size_t required = record_size(size);
	if (pool_offset + required > DEPOT_POOL_SIZE) {
		if (pool_index + 1 >= DEPOT_POOL_LIMIT) {
			WARN_ONCE(1, "Stack depot reached limit capacity");
			return nullptr;
		}
		WRITE_ONCE(pool_index, pool_index + 1);
		pool_offset = 0;
		if (pool_index + 1 < DEPOT_POOL_LIMIT)
			__atomic_store_n(&next_pool_required, 1, __ATOMIC_RELEASE);
	}
	if (*prealloc)
		depot_init_pool(prealloc);
	if (!stack_pools[pool_index])
		return nullptr;

	auto *rec = reinterpret_cast<depot_record *>(static_cast<char *>(stack_pools[pool_index]) + pool_offset);
	rec->next = nullptr;
	rec->hash = hash;
	rec->size = size;
	rec->handle = (u32)pool_index | (u32)(pool_offset >> DEPOT_STACK_ALIGN) << DEPOT_OFFSET_SHIFT |
		      1u << DEPOT_VALID_SHIFT;
	memcpy(rec->entries(), entries, size * sizeof(unsigned long));
	pool_offset += required;
	return rec;
}

depot_record *find_stack(depot_record *bucket, const unsigned long *entries, unsigned int size, u32 hash)
{
	for (depot_record *found = bucket; found; found = found->next) {
		if (found->hash == hash && found->size == size &&
		    !memcmp(entries, found->entries(), size * sizeof(unsigned long)))
			return found;
	}
	return nullptr;
}

unsigned long hash_table_length()
{
	unsigned long pages = nr_free_buffer_pages();
	unsigned long len = pages <= 1 ? 1 : 1ul << fls(pages - 1);
	len >>= 2;
	if (len < STACK_HASH_TABLE_MIN)
		len = STACK_HASH_TABLE_MIN;
	if (len > STACK_HASH_TABLE_MAX)
		len = STACK_HASH_TABLE_MAX;
	return len;
}
} // namespace

int disable_stack_depot(char *str)
{
	int ret = kstrtobool(str, &stack_depot_disabled);
	if (!ret && stack_depot_disabled) {
		pr_info("stackdepot: disabled\n");
		stack_table = nullptr;
	}
	return 0;
}
#ifndef __VORIX_HOST__
early_param("stack_depot_disable", disable_stack_depot);
#endif

void stack_depot_request_early_init()
{
	// Asking once start-up has passed would never be answered.
	WARN_ON(stack_depot_early_init_done);
	stack_depot_want_early_init = true;
}

int stack_depot_early_init()
{
	if (stack_depot_early_init_done)
		return 0;
	stack_depot_early_init_done = true;
	if (!stack_depot_want_early_init || stack_depot_disabled)
		return 0;
	pr_info("stackdepot: allocating hash table via alloc_large_system_hash\n");
	stack_table = static_cast<depot_record **>(alloc_large_system_hash(
		"stackdepot", sizeof(depot_record *), 0, 14, HASH_EARLY | HASH_ZERO, nullptr, &stack_hash_mask,
		STACK_HASH_TABLE_MIN, STACK_HASH_TABLE_MAX));
	if (!stack_table) {
		pr_err("stackdepot: hash table allocation failed, disabling\n");
		stack_depot_disabled = true;
		return -ENOMEM;
	}
	return 0;
}

int stack_depot_init()
{
	int ret = 0;
	mutex_lock(&init_mutex);
	if (!stack_depot_disabled && !stack_table) {
		unsigned long entries = hash_table_length();
		pr_info("stackdepot: allocating hash table of %lu entries via kvcalloc\n", entries);
		stack_table = static_cast<depot_record **>(kvzalloc(entries * sizeof(depot_record *), GFP_KERNEL));
		if (!stack_table) {
			pr_err("stackdepot: hash table allocation failed, disabling\n");
			stack_depot_disabled = true;
			ret = -ENOMEM;
		} else {
			stack_hash_mask = entries - 1;
		}
	}
	mutex_unlock(&init_mutex);
	return ret;
}

depot_stack_handle_t __stack_depot_save(unsigned long *entries, unsigned int nr_entries, gfp_t alloc_flags,
					bool can_alloc)
{
	nr_entries = filter_irq_stacks(entries, nr_entries);
	depot_record **table = READ_ONCE(stack_table);
	if (!nr_entries || READ_ONCE(stack_depot_disabled) || !table)
		return 0;
	// A record must fit in one pool; a longer stack could never be stored.
	if (record_size(nr_entries) > DEPOT_POOL_SIZE)
		return 0;

	u32 hash = jhash2(reinterpret_cast<const u32 *>(entries), nr_entries, STACK_HASH_SEED);
	depot_record **bucket = &table[hash & stack_hash_mask];
	depot_record *found = find_stack(__atomic_load_n(bucket, __ATOMIC_ACQUIRE), entries, nr_entries, hash);
	if (found)
		return found->handle;

	void *prealloc = nullptr;
	if (can_alloc && __atomic_load_n(&next_pool_required, __ATOMIC_ACQUIRE)) {
		alloc_flags &= __GFP_RECLAIM | __GFP_IO | __GFP_FS | __GFP_HIGH;
		alloc_flags |= __GFP_NOWARN;
		prealloc = reinterpret_cast<void *>(__get_free_pages(alloc_flags, DEPOT_POOL_ORDER));
	}

	unsigned long flags;
	spin_lock_irqsave(&depot_lock, flags);
	found = find_stack(*bucket, entries, nr_entries, hash);
	if (!found) {
		depot_record *rec = depot_alloc_stack(entries, nr_entries, hash, &prealloc);
		if (rec) {
			rec->next = *bucket;
			__atomic_store_n(bucket, rec, __ATOMIC_RELEASE);
			found = rec;
		}
	} else if (prealloc) {
		// Not needed for this stack, but the next pool will be.
		depot_init_pool(&prealloc);
	}
	spin_unlock_irqrestore(&depot_lock, flags);

	if (prealloc)
		free_pages(reinterpret_cast<unsigned long>(prealloc), DEPOT_POOL_ORDER);
	return found ? found->handle : 0;
}

depot_stack_handle_t stack_depot_save(unsigned long *entries, unsigned int nr_entries, gfp_t alloc_flags)
{
	return __stack_depot_save(entries, nr_entries, alloc_flags, true);
}

unsigned int stack_depot_fetch(depot_stack_handle_t handle, unsigned long **entries)
{
	*entries = nullptr;
	if (!handle)
		return 0;
	int index = handle & ((1u << DEPOT_POOL_INDEX_BITS) - 1);
	size_t offset = (size_t)((handle >> DEPOT_OFFSET_SHIFT) & ((1u << DEPOT_OFFSET_BITS) - 1)) << DEPOT_STACK_ALIGN;
	int current = READ_ONCE(pool_index);
	if (index > current) {
		WARN(1, "pool index %d out of bounds (%d) for stack id %08x\n", index, current, handle);
		return 0;
	}
	void *pool = __atomic_load_n(&stack_pools[index], __ATOMIC_RELAXED);
	if (!pool)
		return 0;
	auto *rec = reinterpret_cast<depot_record *>(static_cast<char *>(pool) + offset);
	*entries = rec->entries();
	return rec->size;
}

void stack_depot_print(depot_stack_handle_t stack)
{
	unsigned long *entries;
	unsigned int nr_entries = stack_depot_fetch(stack, &entries);
	if (nr_entries > 0)
		stack_trace_print(entries, nr_entries, 0);
}

int stack_depot_snprint(depot_stack_handle_t handle, char *buf, size_t size, int spaces)
{
	unsigned long *entries;
	unsigned int nr_entries = stack_depot_fetch(handle, &entries);
	return nr_entries ? stack_trace_snprint(buf, size, entries, nr_entries, spaces) : 0;
}

depot_stack_handle_t stack_depot_set_extra_bits(depot_stack_handle_t handle, unsigned int extra_bits)
{
	if (!handle)
		return 0;
	return (handle & ~DEPOT_EXTRA_MASK) |
	       ((extra_bits & ((1u << STACK_DEPOT_EXTRA_BITS) - 1)) << DEPOT_EXTRA_SHIFT);
}

unsigned int stack_depot_get_extra_bits(depot_stack_handle_t handle)
{
	return (handle & DEPOT_EXTRA_MASK) >> DEPOT_EXTRA_SHIFT;
}

#ifdef __VORIX_HOST__
void stack_depot_test_reset()
{
	for (void *&pool : stack_pools) {
		if (pool)
			free_pages(reinterpret_cast<unsigned long>(pool), DEPOT_POOL_ORDER);
		pool = nullptr;
	}
	kvfree(stack_table);
	stack_table = nullptr;
	stack_hash_mask = 0;
	pool_index = 0;
	pool_offset = 0;
	next_pool_required = 1;
	stack_depot_disabled = false;
	stack_depot_want_early_init = false;
	stack_depot_early_init_done = false;
}

void stack_depot_test_set_pool(unsigned int index, size_t offset)
{
	pool_index = index;
	pool_offset = offset;
}
#endif
} // namespace vorix
