// Notifier chains: priority order, stop codes, robust calls with roll-back,
// registration errors.
#include <gtest/gtest.h>
#include <string>
#include <vorix/errno.h>
#include <vorix/notifier.h>

namespace vorix {
namespace {
struct rec_block {
	notifier_block nb;
	char tag;
	int result;
};
std::string calls;

int record(notifier_block *nb, unsigned long action, void *)
{
	rec_block *b = container_of(nb, rec_block, nb);
	calls += b->tag;
	calls += std::to_string(action);
	return b->result;
}

rec_block mk(char tag, int prio, int result = NOTIFY_OK) { return { { record, nullptr, prio }, tag, result }; }

TEST(Notifier, PriorityOrderNewestLastAmongEquals)
{
	calls.clear();
	raw_notifier_head h = { nullptr };
	rec_block a = mk('a', 5), b = mk('b', 10), c = mk('c', 5);
	EXPECT_EQ(raw_notifier_chain_register(&h, &a.nb), 0);
	EXPECT_EQ(raw_notifier_chain_register(&h, &b.nb), 0);
	EXPECT_EQ(raw_notifier_chain_register(&h, &c.nb), 0);
	EXPECT_EQ(raw_notifier_call_chain(&h, 1, nullptr), NOTIFY_OK);
	EXPECT_EQ(calls, "b1a1c1");
}

TEST(Notifier, StopBitEndsTheWalk)
{
	calls.clear();
	atomic_notifier_head h = { 0, nullptr };
	rec_block a = mk('a', 3), b = mk('b', 2, NOTIFY_STOP), c = mk('c', 1);
	atomic_notifier_chain_register(&h, &a.nb);
	atomic_notifier_chain_register(&h, &b.nb);
	atomic_notifier_chain_register(&h, &c.nb);
	EXPECT_EQ(atomic_notifier_call_chain(&h, 7, nullptr), NOTIFY_STOP);
	EXPECT_EQ(calls, "a7b7");
}

TEST(Notifier, RegistrationErrors)
{
	blocking_notifier_head h = { 0, nullptr };
	rec_block a = mk('a', 5), b = mk('b', 5), c = mk('c', 6);
	EXPECT_EQ(blocking_notifier_chain_register(&h, &a.nb), 0);
	EXPECT_EQ(blocking_notifier_chain_register(&h, &a.nb), -EEXIST);
	EXPECT_EQ(blocking_notifier_chain_register_unique_prio(&h, &b.nb), -EBUSY);
	EXPECT_EQ(blocking_notifier_chain_register_unique_prio(&h, &c.nb), 0);
	EXPECT_EQ(blocking_notifier_chain_unregister(&h, &b.nb), -ENOENT);
	EXPECT_EQ(blocking_notifier_chain_unregister(&h, &a.nb), 0);
	EXPECT_EQ(h.head, &c.nb);
	EXPECT_EQ(c.nb.next, nullptr);
	atomic_notifier_head ah = { 0, nullptr };
	EXPECT_EQ(atomic_notifier_chain_unregister(&ah, &a.nb), -ENOENT);
	EXPECT_TRUE(atomic_notifier_chain_is_empty(&ah));
}

TEST(Notifier, EmptyChainReturnsDone)
{
	blocking_notifier_head h = { 0, nullptr };
	EXPECT_EQ(blocking_notifier_call_chain(&h, 1, nullptr), NOTIFY_DONE);
	EXPECT_EQ(blocking_notifier_call_chain_robust(&h, 1, 2, nullptr), NOTIFY_DONE);
}

TEST(Notifier, RobustCallRollsBackTheBlocksBeforeTheRefusal)
{
	calls.clear();
	blocking_notifier_head h = { 0, nullptr };
	rec_block a = mk('a', 4), b = mk('b', 3), c = mk('c', 2, 0x8002), d = mk('d', 1);
	for (rec_block *r : { &a, &b, &c, &d })
		blocking_notifier_chain_register(&h, &r->nb);
	EXPECT_EQ(blocking_notifier_call_chain_robust(&h, 1, 9, nullptr), 0x8002);
	EXPECT_EQ(calls, "a1b1c1a9b9");
	EXPECT_EQ(notifier_to_errno(0x8002), -1);
	EXPECT_EQ(notifier_to_errno(NOTIFY_OK), 0);
	EXPECT_EQ(notifier_to_errno(notifier_from_errno(-EBUSY)), -EBUSY);
}

TEST(Notifier, CallbackMayRemoveItself)
{
	static raw_notifier_head h = { nullptr };
	static std::string seen;
	struct self {
		static int cb(notifier_block *nb, unsigned long, void *)
		{
			seen += 's';
			raw_notifier_chain_unregister(&h, nb);
			return NOTIFY_OK;
		}
	};
	notifier_block s = { self::cb, nullptr, 2 };
	rec_block after = mk('z', 1);
	calls.clear();
	raw_notifier_chain_register(&h, &s);
	raw_notifier_chain_register(&h, &after.nb);
	raw_notifier_call_chain(&h, 0, nullptr);
	raw_notifier_call_chain(&h, 0, nullptr);
	EXPECT_EQ(seen, "s");
	EXPECT_EQ(calls, "z0z0");
}

TEST(Notifier, DieChainCarriesItsArguments)
{
	static long seen_err;
	struct cb {
		static int f(notifier_block *, unsigned long, void *data)
		{
			seen_err = static_cast<die_args *>(data)->err + static_cast<die_args *>(data)->trapnr;
			return NOTIFY_STOP;
		}
	};
	notifier_block nb = { cb::f, nullptr, 0 };
	EXPECT_EQ(register_die_notifier(&nb), 0);
	EXPECT_EQ(die_chain_notify(1, "oops", nullptr, 40, 2, 11), NOTIFY_STOP);
	EXPECT_EQ(seen_err, 42);
	EXPECT_EQ(unregister_die_notifier(&nb), 0);
}
} // namespace
} // namespace vorix
