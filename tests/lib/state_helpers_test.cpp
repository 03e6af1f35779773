// Error sequences, the rate limiter, pointer-array concatenation and
// priority-sorted lists.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <vorix/errno.h>
#include <vorix/errseq.h>
#include <vorix/jiffies.h>
#include <vorix/memcat_p.h>
#include <vorix/plist.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/slab.h>
#include <vorix/smp_lite.h>
#include "printk.h"

using namespace vorix;

TEST(Errseq, EachErrorIsReportedOnceToEachSampler)
{
	errseq_t w = 0;
	errseq_t early = errseq_sample(&w);
	EXPECT_EQ(errseq_set(&w, -EIO), 5u);
	EXPECT_EQ(w, 5u);
	errseq_t cursor = errseq_sample(&w);
	EXPECT_EQ(cursor, 0u) << "unseen errors are still reported to a new sampler";
	EXPECT_EQ(errseq_check(&w, cursor), -EIO);
	EXPECT_EQ(errseq_check_and_advance(&w, &cursor), -EIO);
	EXPECT_EQ(w, 0x1005u);
	EXPECT_EQ(errseq_check_and_advance(&w, &cursor), 0);
	EXPECT_EQ(errseq_check(&w, cursor), 0);
	// Recording the same error again, now seen, advances the counter.
	EXPECT_EQ(errseq_set(&w, -EIO), 0x2005u);
	EXPECT_EQ(errseq_check_and_advance(&w, &cursor), -EIO);
	// An unseen error recorded twice is one change.
	EXPECT_EQ(errseq_set(&w, -ENOSPC), 0x4000u | ENOSPC);
	EXPECT_EQ(errseq_set(&w, -ENOSPC), 0x4000u | ENOSPC);
	EXPECT_EQ(errseq_check(&w, early), -ENOSPC);

	vorix_shim::printk_clear();
	errseq_t before = w;
	EXPECT_EQ(errseq_set(&w, 0), 0u);
	EXPECT_EQ(errseq_set(&w, -4096), 0u);
	EXPECT_EQ(w, before);
	EXPECT_NE(vorix_shim::printk_log().find("err = 0\n"), std::string::npos);
	EXPECT_NE(vorix_shim::printk_log().find("err = -4096\n"), std::string::npos);
}

TEST(Ratelimit, AdmitsTheBurstAndReportsWhatItRefused)
{
	vorix_shim::printk_clear();
	jiffies = 100000;
	ratelimit_state rs = RATELIMIT_STATE_INIT(rs, 5000, 10);
	for (int k = 0; k < 10; k++)
		EXPECT_EQ(___ratelimit(&rs, "my_driver"), 1);
	EXPECT_EQ(___ratelimit(&rs, "my_driver"), 0);
	EXPECT_EQ(___ratelimit(&rs, "my_driver"), 0);
	jiffies = jiffies + 5000;
	EXPECT_EQ(___ratelimit(&rs, "my_driver"), 0) << "the interval has not passed yet";
	jiffies = jiffies + 1;
	EXPECT_EQ(vorix_shim::printk_log(), "");
	EXPECT_EQ(___ratelimit(&rs, "my_driver"), 1);
	EXPECT_EQ(vorix_shim::printk_log(), KERN_WARNING "my_driver: 3 callbacks suppressed\n");
	// The owner reporting itself: nothing printed.
	ratelimit_state quiet = RATELIMIT_STATE_INIT(quiet, 10, 0);
	quiet.flags = RATELIMIT_MSG_ON_RELEASE;
	vorix_shim::printk_clear();
	EXPECT_EQ(___ratelimit(&quiet, "q"), 0) << "allowance 0 refuses everything";
	jiffies = jiffies + 100;
	EXPECT_EQ(___ratelimit(&quiet, "q"), 0);
	EXPECT_EQ(quiet.refused, 2);
	EXPECT_EQ(vorix_shim::printk_log(), "");
	ratelimit_state off = RATELIMIT_STATE_INIT(off, 0, 0);
	EXPECT_EQ(___ratelimit(&off, "o"), 1);
	// A contended lock refuses without counting.
	spin_lock(&rs.lock);
	int refused = rs.refused;
	EXPECT_EQ(___ratelimit(&rs, "my_driver"), 0);
	EXPECT_EQ(rs.refused, refused);
	spin_unlock(&rs.lock);
}

TEST(MemcatP, ConcatenatesWithATerminator)
{
	int x, y, z;
	void *a[] = {&x, &y, nullptr}, *b[] = {&z, nullptr}, *e[] = {nullptr};
	void **r = __memcat_p(a, b);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r[0], &x);
	EXPECT_EQ(r[2], &z);
	EXPECT_EQ(r[3], nullptr);
	kfree(r);
	r = __memcat_p(e, e);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r[0], nullptr);
	kfree(r);
}

namespace {
std::vector<int> order(plist_root *root, std::vector<plist_item *> *nodes = nullptr)
{
	std::vector<int> v;
	for (list_head *l = root->order_link.next; l != &root->order_link; l = l->next) {
		plist_item *n = container_of(l, plist_item, order_link);
		v.push_back(n->priority);
		if (nodes)
			nodes->push_back(n);
	}
	return v;
}
std::vector<int> prio_list(plist_root *root)
{
	std::vector<int> v;
	if (plist_root_empty(root))
		return v;
	plist_item *first = plist_first(root), *it = first;
	do {
		v.push_back(it->priority);
		it = container_of(it->priority_link.next, plist_item, priority_link);
	} while (it != first);
	return v;
}
} // namespace

TEST(Plist, OrderAndPriorityLists)
{
	plist_root root = PLIST_ROOT_INIT(root);
	plist_item a, b, c, d, e;
	plist_item_init(&a, 5);
	plist_item_init(&b, 3);
	plist_item_init(&c, 5);
	plist_item_init(&d, 1);
	for (plist_item *n : {&a, &b, &c, &d})
		plist_insert(n, &root);
	std::vector<plist_item *> nodes;
	EXPECT_EQ(order(&root, &nodes), (std::vector<int>{1, 3, 5, 5}));
	EXPECT_EQ(nodes[2], &a);
	EXPECT_EQ(nodes[3], &c);
	EXPECT_EQ(prio_list(&root), (std::vector<int>{1, 3, 5}));
	plist_item_init(&e, 9);
	plist_insert(&e, &root);
	EXPECT_EQ(plist_last(&root), &e);
	EXPECT_EQ(prio_list(&root), (std::vector<int>{1, 3, 5, 9}));

	plist_remove(&a, &root);
	EXPECT_TRUE(plist_item_empty(&a));
	EXPECT_FALSE(list_empty(&c.priority_link)) << "the second 5 takes over";
	EXPECT_EQ(prio_list(&root), (std::vector<int>{1, 3, 5, 9}));
	plist_remove(&e, &root);
	plist_remove(&d, &root);
	EXPECT_EQ(order(&root), (std::vector<int>{3, 5}));
	EXPECT_EQ(plist_first(&root), &b);

	// Rotation among equals.
	plist_item f, g;
	plist_item_init(&f, 5);
	plist_item_init(&g, 5);
	plist_insert(&f, &root);
	plist_insert(&g, &root);
	plist_item_init(&e, 9);
	plist_insert(&e, &root);
	plist_rotate(&c, &root);
	nodes.clear();
	order(&root, &nodes);
	EXPECT_EQ(nodes, (std::vector<plist_item *>{&b, &f, &g, &c, &e}));
	EXPECT_EQ(prio_list(&root), (std::vector<int>{3, 5, 9}));
	plist_rotate(&b, &root);
	EXPECT_EQ(plist_first(&root), &b);
	plist_rotate(&e, &root);
	EXPECT_EQ(plist_last(&root), &e);

	// A node still linked elsewhere: warned about, inserted anyway.
	vorix_shim::printk_clear();
	plist_root other = PLIST_ROOT_INIT(other);
	plist_insert(&e, &other);
	EXPECT_NE(vorix_shim::printk_log().find("WARNING"), std::string::npos);
	plist_item lone;
	plist_item_init(&lone, 0);
	EXPECT_DEATH(plist_rotate(&lone, &root), "");
}

TEST(CpuChoice, DistributionWrapsAndNextWrapComesFullCircle)
{
	cpumask mask = {{(1UL << 1) | (1UL << 3)}};
	EXPECT_EQ(cpumask_next_wrap(5, &mask, 2, false), 1u);
	EXPECT_EQ(cpumask_next_wrap(1, &mask, 2, true), nr_cpu_ids);
	EXPECT_EQ(cpumask_next_wrap(0, &mask, 0, false), 1u);

	cpumask all = {{0x0F}};
	// The first pick after start-up skips CPU 0, then it goes round.
	EXPECT_EQ(cpumask_any_distribute(&all), 1u);
	EXPECT_EQ(cpumask_any_distribute(&all), 2u);
	EXPECT_EQ(cpumask_any_distribute(&all), 3u);
	EXPECT_EQ(cpumask_any_distribute(&all), 0u);
	EXPECT_EQ(cpumask_any_and_distribute(&all, &mask), 1u);
	EXPECT_EQ(cpumask_any_and_distribute(&all, &mask), 3u);
	cpumask none = {{0}};
	EXPECT_EQ(cpumask_any_distribute(&none), nr_cpu_ids);
	EXPECT_EQ(cpumask_any_and_distribute(&all, &mask), 1u) << "a failed pick is not remembered";

	cpumask saved = __cpu_online_mask;
	__cpu_online_mask.bits[0] = (1UL << 2) | (1UL << 5);
	EXPECT_EQ(cpumask_local_spread(0, 0), 2u);
	EXPECT_EQ(cpumask_local_spread(3, 0), 5u);
	__cpu_online_mask = saved;
}
