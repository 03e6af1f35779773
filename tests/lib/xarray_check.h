// Structural checker for XArrays, shared by the XArray, radix-tree and IDR
// tests: parent links, counts, mark roll-ups, collapsed tops.
#pragma once
#include <gtest/gtest.h>
#include <set>
// Kernel headers after the C++ library: they define short macro names.
#include <vorix/xarray.h>

namespace xa_check {
using namespace vorix;

struct result {
	size_t nodes = 0;
	size_t leaf_slots = 0;
};

inline void *resolve(const radix_tree_node *n, unsigned int i)
{
	void *e = n->slots[i];
	if (xa_is_sibling(e))
		e = n->slots[xa_to_sibling(e)];
	return e;
}

inline bool any_mark(const radix_tree_node *n, unsigned int m)
{
	return n->mark_bits[m][0] || n->mark_bits[m][1];
}
inline bool bit(const radix_tree_node *n, unsigned int m, unsigned int i)
{
	return (n->mark_bits[m][i / 32] >> (i % 32)) & 1;
}

// track_free: mark 0 means "free" (set on empty slots). idr: the radix-tree
// interface's free tag, where a slot is free only when its tag is set.
inline void check_node(const xarray *xa, const radix_tree_node *n, const radix_tree_node *parent,
		       unsigned int pslot, unsigned int shift, bool allow_empty, bool idr, result &r)
{
	r.nodes++;
	EXPECT_EQ(n->owner, xa);
	EXPECT_EQ(n->parent, parent);
	if (parent) {
		EXPECT_EQ(n->parent_slot, pslot);
	}
	ASSERT_EQ(n->level_shift, shift);
	unsigned int used = 0, values = 0;
	bool track_free = xa->flags & XAF_TRACK_FREE;
	for (unsigned int i = 0; i < XA_CHUNK_SIZE; i++) {
		void *e = n->slots[i];
		if (e)
			used++;
		if (xa_is_value(resolve(n, i)))
			values++;
		if (xa_is_node(e)) {
			ASSERT_GT(shift, 0u) << "node entry in a leaf";
			const radix_tree_node *c = xa_to_node(e);
			ASSERT_NO_FATAL_FAILURE(check_node(xa, c, n, i, shift - 6, allow_empty, idr, r));
			for (unsigned int m = 0; m < 3; m++) {
				EXPECT_EQ(bit(n, m, i), any_mark(c, m))
					<< "mark " << m << " roll-up at shift " << shift << " slot " << i;
			}
			continue;
		}
		EXPECT_FALSE(xa_is_retry(e)) << "retry entry left in a live node";
		if (xa_is_sibling(e)) {
			unsigned int k = xa_to_sibling(e);
			EXPECT_LT(k, i);
			EXPECT_FALSE(xa_is_sibling(n->slots[k]));
			EXPECT_NE(n->slots[k], nullptr);
			for (unsigned int j = k + 1; j < i; j++)
				EXPECT_EQ(n->slots[j], e);
			for (unsigned int m = 0; m < 3; m++)
				EXPECT_FALSE(bit(n, m, i)) << "mark on a sibling slot";
			continue;
		}
		if (shift == 0 || e)
			r.leaf_slots += (e != nullptr);
		if (!e && !idr) {
			EXPECT_EQ(bit(n, 0, i), track_free) << "free mark of an empty slot " << i;
			EXPECT_FALSE(bit(n, 1, i));
			EXPECT_FALSE(bit(n, 2, i));
		}
		if (e && track_free && !idr) {
			EXPECT_FALSE(bit(n, 0, i)) << "free mark on an occupied slot";
		}
	}
	EXPECT_EQ(n->used_slots, used);
	EXPECT_EQ(n->value_slots, values);
	if (!allow_empty) {
		EXPECT_GT(used, 0u) << "empty node left in the tree";
	}
}

inline result check(const xarray *xa, bool allow_empty = false, bool idr = false)
{
	result r;
	void *head = xa->head;
	if (!xa_is_node(head))
		return r;
	const radix_tree_node *top = xa_to_node(head);
	check_node(xa, top, nullptr, 0, top->level_shift, allow_empty, idr, r);
	for (unsigned int m = 0; m < 3; m++) {
		EXPECT_EQ(!!(xa->flags & XA_FLAGS_MARK(m)), any_mark(top, m)) << "array flag of mark " << m;
	}
	if (!allow_empty) {
		void *s0 = top->slots[0];
		bool collapsible = top->used_slots == 1 && s0 && !xa_is_zero(s0) &&
				   (xa_is_node(s0) || top->level_shift == 0);
		EXPECT_FALSE(collapsible) << "top node should have been collapsed into head";
	}
	return r;
}

// Nodes a tree of single-index entries at these indexes must have.
inline size_t expected_nodes(const std::set<unsigned long> &keys)
{
	if (keys.empty() || (keys.size() == 1 && *keys.begin() == 0))
		return 0;
	unsigned long maxk = *keys.rbegin();
	unsigned int top = 0;
	while ((unsigned long long)maxk >> top >= 64)
		top += 6;
	size_t n = 0;
	for (unsigned int s = 0; s <= top; s += 6) {
		std::set<unsigned long long> prefixes;
		for (unsigned long k : keys)
			prefixes.insert((unsigned long long)k >> (s + 6));
		n += prefixes.size();
	}
	return n;
}
} // namespace xa_check
