// In-kernel checks of the indexed containers: stores and loads through an
// XArray, the radix-tree interface and a maple tree, enough of each to
// allocate, grow and free their nodes from the slab caches that start-up
// creates ("radix_tree_node" and "maple_node"). Retired nodes wait for
// rcu_barrier, which each case calls once it is done.
#include <vorix/ktest.h>
#include <vorix/maple_tree.h>
#include <vorix/radix-tree.h>
#include <vorix/rcupdate.h>
#include <vorix/slab.h>
#include <vorix/xarray.h>

namespace vorix {
namespace {
// Distinct, 4-byte aligned stand-ins for stored objects.
void *item(unsigned long i) { return reinterpret_cast<void *>(0x10000000ul + (i << 2)); }

// Dense and sparse indices: enough to build several levels of nodes.
constexpr unsigned long sparse_stride = 0x10001;

void xarray_stores_and_loads(ktest *t)
{
	KTEST_EXPECT(t, radix_tree_node_cachep != nullptr);
	xarray xa;
	xa_init(&xa);
	for (unsigned long i = 0; i < 300; i++) {
		KTEST_EXPECT(t, !xa_is_err(xa_store(&xa, i, item(i), GFP_KERNEL)));
		KTEST_EXPECT(t, !xa_is_err(xa_store(&xa, i * sparse_stride, item(i), GFP_KERNEL)));
	}
	bool all = true;
	for (unsigned long i = 1; i < 300; i++)
		all &= xa_load(&xa, i) == item(i) && xa_load(&xa, i * sparse_stride) == item(i);
	KTEST_EXPECT(t, all);
	KTEST_EXPECT(t, xa_load(&xa, 300) == nullptr);
	KTEST_EXPECT(t, xa_erase(&xa, 7) == item(7));
	KTEST_EXPECT(t, xa_load(&xa, 7) == nullptr);
	xa_destroy(&xa);
	KTEST_EXPECT(t, xa_empty(&xa));
	rcu_barrier();
}

void radix_tree_stores_and_loads(ktest *t)
{
	radix_tree_root root;
	INIT_RADIX_TREE(&root, GFP_KERNEL);
	for (unsigned long i = 0; i < 300; i++) {
		KTEST_EXPECT(t, radix_tree_insert(&root, i * sparse_stride, item(i)) == 0);
		KTEST_EXPECT(t, radix_tree_insert(&root, i * sparse_stride, item(i)) == -EEXIST);
	}
	bool all = true;
	for (unsigned long i = 0; i < 300; i++)
		all &= radix_tree_lookup(&root, i * sparse_stride) == item(i);
	KTEST_EXPECT(t, all);
	for (unsigned long i = 0; i < 300; i++)
		KTEST_EXPECT(t, radix_tree_delete(&root, i * sparse_stride) == item(i));
	KTEST_EXPECT(t, radix_tree_lookup(&root, sparse_stride) == nullptr);
	KTEST_EXPECT(t, xa_empty(&root));
	rcu_barrier();
}

void maple_tree_stores_and_loads(ktest *t)
{
	KTEST_EXPECT(t, maple_node_cache != nullptr);
	maple_tree mt;
	mt_init(&mt);
	// Ranges [10 i, 10 i + 4]: hundreds of them need several levels.
	for (u32 i = 0; i < 500; i++)
		KTEST_EXPECT(t, mtree_store_range(&mt, 10 * i, 10 * i + 4, item(i), GFP_KERNEL) == 0);
	bool all = true;
	for (u32 i = 0; i < 500; i++)
		all &= mtree_load(&mt, 10 * i) == item(i) && mtree_load(&mt, 10 * i + 4) == item(i) &&
		       mtree_load(&mt, 10 * i + 5) == nullptr;
	KTEST_EXPECT(t, all);
	KTEST_EXPECT(t, mtree_erase(&mt, 12) == item(1));
	KTEST_EXPECT(t, mtree_load(&mt, 10) == nullptr);
	KTEST_EXPECT(t, mtree_load(&mt, 20) == item(2));
	mtree_destroy(&mt);
	KTEST_EXPECT(t, mtree_load(&mt, 20) == nullptr);
	rcu_barrier();
}
} // namespace

KTEST_SUITE(containers, { "xarray_stores_and_loads", xarray_stores_and_loads },
	    { "radix_tree_stores_and_loads", radix_tree_stores_and_loads },
	    { "maple_tree_stores_and_loads", maple_tree_stores_and_loads });
} // namespace vorix
