// IDR and IDA.
//
// The idr searches for a free slot with idr_find_free_slot (radix-tree
// interface), stores the pointer there and clears the slot's free tag; the
// counting of the radix-tree interface treats a slot whose free tag is
// clear as used even when it holds null.
//
// The ida keeps one entry per 1024 IDs: a value entry while the allocated
// IDs of the block lie in its low 31 bits, converted to a leaf bitmap when a
// higher ID is taken. Mark 0 of the array marks blocks with a free ID; it is
// cleared only when a leaf bitmap fills. Leaf bitmaps are allocated without
// sleeping under the lock; if that fails the lock is dropped, one is
// allocated with the caller's flags and the whole search starts again.
// Block arithmetic (block x 1024 + bit) is done in 64 bits: a search that
// moved past the last block may leave the cursor far beyond it.
#include <vorix/idr.h>
#include <vorix/slab.h>

namespace vorix {
void idr_preload(gfp_t gfp)
{
	// Fill failures surface as -ENOMEM from the allocation that needs a node.
	if (radix_tree_preload(gfp))
		preempt_disable();
}

int idr_alloc_u32(idr *idr, void *ptr, u32 *nextid, unsigned long max, gfp_t gfp)
{
	radix_tree_chunk_iter iter;
	u32 base = idr->id_base;
	u32 id = *nextid;

	if (WARN_ON_ONCE(!(idr->tree.flags & ROOT_IS_IDR)))
		idr->tree.flags |= IDR_RT_MARKER;
	if (max < base)
		return -ENOSPC;
	id = id < base ? 0 : id - base;
	radix_tree_iter_init(&iter, id);
	void **slot = idr_find_free_slot(&idr->tree, &iter, gfp, max - base);
	if (IS_ERR(slot))
		return (int)PTR_ERR(slot);
	*nextid = iter.index + base;
	radix_tree_chunk_replace(&idr->tree, &iter, slot, ptr);
	radix_tree_chunk_tag_clear(&idr->tree, &iter, IDR_FREE);
	return 0;
}

int idr_alloc(idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	if (WARN_ON_ONCE(start < 0))
		return -EINVAL;
	u32 id = start;
	int ret = idr_alloc_u32(idr, ptr, &id, end > 0 ? end - 1 : INT_MAX_ID, gfp);
	if (ret)
		return ret;
	return (int)id;
}

int idr_alloc_cyclic(idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	if (WARN_ON_ONCE(start < 0))
		return -EINVAL;
	u32 id = idr->next_id;
	unsigned long max = end > 0 ? end - 1 : INT_MAX_ID;
	if ((int)id < start)
		id = start;
	int err = idr_alloc_u32(idr, ptr, &id, max, gfp);
	if (err == -ENOSPC && id > (u32)start) {
		id = start;
		err = idr_alloc_u32(idr, ptr, &id, max, gfp);
	}
	if (err)
		return err;
	idr->next_id = id + 1;
	return (int)id;
}

void *idr_remove(idr *idr, unsigned long id)
{
	return radix_tree_delete_item(&idr->tree, id - idr->id_base, nullptr);
}

void *idr_find(const idr *idr, unsigned long id)
{
	return radix_tree_lookup(&idr->tree, id - idr->id_base);
}

void *idr_replace(idr *idr, void *ptr, unsigned long id)
{
	radix_tree_node *node;
	void **slot = nullptr;
	id -= idr->id_base;
	void *entry = __radix_tree_lookup(&idr->tree, id, &node, &slot);
	if (!slot || radix_tree_tag_get(&idr->tree, id, IDR_FREE))
		return ERR_PTR(-ENOENT);
	__radix_tree_replace(&idr->tree, node, slot, ptr);
	return entry;
}

int idr_for_each(const idr *idr, int (*fn)(int id, void *p, void *data), void *data)
{
	radix_tree_chunk_iter iter;
	void **slot;
	u32 base = idr->id_base;
	radix_tree_for_each_slot(slot, &idr->tree, &iter, 0) {
		unsigned long id = iter.index + base;
		if (WARN_ON_ONCE(id > INT_MAX_ID))
			break;
		int ret = fn((int)id, __atomic_load_n(slot, __ATOMIC_ACQUIRE), data);
		if (ret)
			return ret;
	}
	return 0;
}

void *idr_get_next_ul(idr *idr, unsigned long *nextid)
{
	radix_tree_chunk_iter iter;
	void **slot;
	void *entry = nullptr;
	unsigned long base = idr->id_base;
	unsigned long id = *nextid;
	id = id < base ? 0 : id - base;
	radix_tree_for_each_slot(slot, &idr->tree, &iter, id) {
		entry = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
		if (!entry)
			continue;
		if (!xa_is_internal(entry))
			break;
		if (slot != &idr->tree.head && !xa_is_retry(entry))
			break;
		slot = radix_tree_iter_retry(&iter);
	}
	if (!slot)
		return nullptr;
	*nextid = iter.index + base;
	return entry;
}

void *idr_get_next(idr *idr, int *nextid)
{
	unsigned long id = *nextid;
	void *entry = idr_get_next_ul(idr, &id);
	if (WARN_ON_ONCE(id > INT_MAX_ID))
		return nullptr;
	*nextid = (int)id;
	return entry;
}

void idr_destroy(idr *idr)
{
	void *head = idr->tree.head;
	if (xa_is_node(head))
		radix_tree_free_nodes(xa_to_node(head));
	idr->tree.head = nullptr;
	idr->tree.flags |= 1u << (ROOT_TAG_SHIFT + IDR_FREE);
}

// ---- IDA -------------------------------------------------------------------
namespace {
bool bitmap_full(const unsigned long *map)
{
	for (unsigned int i = 0; i < IDA_BITMAP_LONGS; i++)
		if (~map[i])
			return false;
	return true;
}
bool bitmap_empty(const unsigned long *map)
{
	for (unsigned int i = 0; i < IDA_BITMAP_LONGS; i++)
		if (map[i])
			return false;
	return true;
}
inline u64 first_id(const xa_walk_state *xas, unsigned int bit) { return (u64)xas->index * IDA_BITMAP_BITS + bit; }
} // namespace

int ida_alloc_range(ida *ida, unsigned int min, unsigned int max, gfp_t gfp)
{
	XA_STATE(xas, &ida->xa, min / IDA_BITMAP_BITS);
	unsigned int bit = min % IDA_BITMAP_BITS;
	unsigned long flags;
	ida_leaf_bitmap *bitmap, *alloc = nullptr;
	void *entry;

	if ((int)min < 0)
		return -ENOSPC;
	if ((int)max < 0)
		max = INT_MAX_ID;
retry:
	xa_lock_irqsave(&ida->xa, flags);
next:
	entry = xas_find_marked(&xas, max / IDA_BITMAP_BITS, XA_FREE_MARK);
	if (xas.index > min / IDA_BITMAP_BITS)
		bit = 0;
	if (first_id(&xas, bit) > max)
		goto nospc;

	if (xa_is_value(entry)) {
		unsigned long tmp = xa_to_value(entry);
		if (bit < BITS_PER_XA_VALUE) {
			bit = find_next_zero_bit(&tmp, BITS_PER_XA_VALUE, bit);
			if (first_id(&xas, bit) > max)
				goto nospc;
			if (bit < BITS_PER_XA_VALUE) {
				tmp |= 1UL << bit;
				xas_store(&xas, xa_mk_value(tmp));
				bitmap = nullptr;
				goto out;
			}
		}
		bitmap = alloc;
		if (!bitmap)
			bitmap = static_cast<ida_leaf_bitmap *>(kzalloc(sizeof(*bitmap), GFP_NOWAIT));
		if (!bitmap)
			goto alloc;
		bitmap->bitmap[0] = tmp;
		xas_store(&xas, bitmap);
		if (xas_error(&xas)) {
			bitmap->bitmap[0] = 0;
			goto out;
		}
		entry = bitmap;
	}

	if (entry) {
		bitmap = static_cast<ida_leaf_bitmap *>(entry);
		bit = find_next_zero_bit(bitmap->bitmap, IDA_BITMAP_BITS, bit);
		if (first_id(&xas, bit) > max)
			goto nospc;
		if (bit == IDA_BITMAP_BITS)
			goto next;
		__set_bit(bit, bitmap->bitmap);
		if (bitmap_full(bitmap->bitmap))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} else {
		if (bit < BITS_PER_XA_VALUE) {
			bitmap = nullptr;
			xas_store(&xas, xa_mk_value(1UL << bit));
		} else {
			bitmap = alloc;
			if (!bitmap)
				bitmap = static_cast<ida_leaf_bitmap *>(kzalloc(sizeof(*bitmap), GFP_NOWAIT));
			if (!bitmap)
				goto alloc;
			__set_bit(bit, bitmap->bitmap);
			xas_store(&xas, bitmap);
			if (xas_error(&xas))
				__clear_bit(bit, bitmap->bitmap);
		}
	}
out:
	xa_unlock_irqrestore(&ida->xa, flags);
	if (xas_nomem(&xas, gfp)) {
		// A leaf prepared in a pass that failed stays as the spare.
		if (bitmap && bitmap != alloc) {
			kfree(alloc);
			alloc = bitmap;
		}
		xas.index = min / IDA_BITMAP_BITS;
		bit = min % IDA_BITMAP_BITS;
		goto retry;
	}
	if (xas_error(&xas)) {
		if (bitmap && bitmap != alloc)
			kfree(bitmap);
		kfree(alloc);
		return xas_error(&xas);
	}
	if (bitmap != alloc)
		kfree(alloc);
	return (int)first_id(&xas, bit);
alloc:
	xa_unlock_irqrestore(&ida->xa, flags);
	alloc = static_cast<ida_leaf_bitmap *>(kzalloc(sizeof(*bitmap), gfp));
	if (!alloc)
		return -ENOMEM;
	xas_set(&xas, min / IDA_BITMAP_BITS);
	bit = min % IDA_BITMAP_BITS;
	goto retry;
nospc:
	xa_unlock_irqrestore(&ida->xa, flags);
	kfree(alloc);
	return -ENOSPC;
}

void ida_free(ida *ida, unsigned int id)
{
	XA_STATE(xas, &ida->xa, id / IDA_BITMAP_BITS);
	unsigned int bit = id % IDA_BITMAP_BITS;
	unsigned long flags;
	if ((int)id < 0)
		return;
	xa_lock_irqsave(&ida->xa, flags);
	void *entry = xas_load(&xas);
	if (xa_is_value(entry)) {
		unsigned long v = xa_to_value(entry);
		if (bit >= BITS_PER_XA_VALUE || !(v & (1UL << bit)))
			goto err;
		v &= ~(1UL << bit);
		xas_store(&xas, v ? xa_mk_value(v) : nullptr);
	} else {
		auto *bitmap = static_cast<ida_leaf_bitmap *>(entry);
		if (!bitmap || !test_bit(bit, bitmap->bitmap))
			goto err;
		__clear_bit(bit, bitmap->bitmap);
		xas_set_mark(&xas, XA_FREE_MARK);
		if (bitmap_empty(bitmap->bitmap)) {
			kfree(bitmap);
			xas_store(&xas, nullptr);
		}
	}
	xa_unlock_irqrestore(&ida->xa, flags);
	return;
err:
	xa_unlock_irqrestore(&ida->xa, flags);
	WARN(1, "ida_free called for id=%d which is not allocated.\n", (int)id);
}

void ida_destroy(ida *ida)
{
	XA_STATE(xas, &ida->xa, 0);
	unsigned long flags;
	xa_lock_irqsave(&ida->xa, flags);
	for (void *entry = xas_find(&xas, ~0UL); entry; entry = xas_find(&xas, ~0UL)) {
		if (!xa_is_value(entry))
			kfree(entry);
		xas_store(&xas, nullptr);
	}
	xa_unlock_irqrestore(&ida->xa, flags);
}
} // namespace vorix
