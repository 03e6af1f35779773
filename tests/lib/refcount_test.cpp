// Reference counts: saturation and its messages (once per kind), the
// conditional decrements, dec-and-lock, rcuref zones and lockref.
#include <gtest/gtest.h>
#include <string>
#include <vorix/dec_and_lock.h>
#include <vorix/lockref.h>
#include <vorix/printk.h>
#include <vorix/rcuref.h>
#include <vorix/refcount.h>
#include "printk.h"

using namespace vorix;

namespace {
std::string &log() { return vorix_shim::printk_log(); }
int count(const std::string &what)
{
	int n = 0;
	for (size_t p = log().find(what); p != std::string::npos; p = log().find(what, p + 1))
		n++;
	return n;
}
const int SAT = REFCOUNT_SATURATED;
} // namespace

// The once flags are global for the program, so the whole story of the
// reports is one test.
TEST(Refcount, SaturationReportsOncePerKindWithExactMessages)
{
	vorix_shim::printk_clear();
	refcount_t r = REFCOUNT_INIT(0);
	refcount_inc(&r);
	EXPECT_EQ(atomic_read(&r.refs), SAT);
	EXPECT_EQ(log().rfind("------------[ cut here ]------------\nrefcount_t: addition on 0; use-after-free.\n", 0), 0u) << log();
	refcount_t r2 = REFCOUNT_INIT(0);
	refcount_inc(&r2);
	EXPECT_EQ(atomic_read(&r2.refs), SAT);
	EXPECT_EQ(count("addition on 0"), 1);

	refcount_t big = REFCOUNT_INIT(0x7FFFFFFF);
	refcount_inc(&big);
	EXPECT_EQ(atomic_read(&big.refs), SAT);
	EXPECT_EQ(count("refcount_t: saturated; leaking memory.\n"), 1);
	// Further misuse keeps it saturated; kind 1 is already reported.
	refcount_inc(&big);
	EXPECT_EQ(atomic_read(&big.refs), SAT);
	EXPECT_EQ(count("saturated; leaking memory"), 1);
	EXPECT_TRUE(refcount_dec_not_one(&big));
	EXPECT_EQ(atomic_read(&big.refs), SAT);
	EXPECT_FALSE(refcount_dec_and_test(&big));
	EXPECT_EQ(atomic_read(&big.refs), SAT);
	EXPECT_EQ(count("refcount_t: underflow; use-after-free.\n"), 1);
	// Kind 0 has a flag of its own although its text is kind 1's.
	refcount_t nz = REFCOUNT_INIT(0x7FFFFFFF);
	EXPECT_TRUE(refcount_inc_not_zero(&nz));
	EXPECT_EQ(atomic_read(&nz.refs), SAT);
	EXPECT_EQ(count("saturated; leaking memory"), 2);

	refcount_t one = REFCOUNT_INIT(1);
	refcount_dec(&one);
	EXPECT_EQ(atomic_read(&one.refs), SAT);
	EXPECT_EQ(count("refcount_t: decrement hit 0; leaking memory.\n"), 1);

	refcount_warn_saturate(&one, (refcount_saturation_type)9);
	EXPECT_EQ(count("refcount_t: unknown saturation event!?.\n"), 1);

	// refcount_dec_not_one on 0 has its own underflow flag.
	refcount_t zero = REFCOUNT_INIT(0);
	EXPECT_TRUE(refcount_dec_not_one(&zero));
	EXPECT_EQ(atomic_read(&zero.refs), 0);
	EXPECT_EQ(count("refcount_t: underflow; use-after-free.\n"), 2);
	EXPECT_TRUE(refcount_dec_not_one(&zero));
	EXPECT_EQ(count("underflow"), 2);
	// Every report goes through the warning path.
	EXPECT_EQ(count("cut here"), count(KERN_WARNING "WARNING: CPU:"));
}

TEST(Refcount, OrdinaryCounting)
{
	vorix_shim::printk_clear();
	refcount_t r = REFCOUNT_INIT(1);
	EXPECT_FALSE(refcount_inc_not_zero(&(refcount_t &)*new (&r) refcount_t{ATOMIC_INIT(0)}));
	EXPECT_EQ(refcount_read(&r), 0u);
	refcount_set(&r, 2);
	EXPECT_TRUE(refcount_inc_not_zero(&r));
	EXPECT_FALSE(refcount_dec_and_test(&r));
	EXPECT_FALSE(refcount_dec_and_test(&r));
	EXPECT_TRUE(refcount_dec_and_test(&r));
	EXPECT_EQ(refcount_read(&r), 0u);
	refcount_set(&r, 1);
	EXPECT_FALSE(refcount_dec_not_one(&r));
	EXPECT_EQ(refcount_read(&r), 1u);
	refcount_set(&r, 2);
	EXPECT_FALSE(refcount_dec_if_one(&r));
	EXPECT_TRUE(refcount_dec_not_one(&r));
	EXPECT_TRUE(refcount_dec_if_one(&r));
	EXPECT_EQ(refcount_read(&r), 0u);
	EXPECT_EQ(log(), "");
}

TEST(Refcount, DecAndLockTakesTheLockOnlyForTheLastReference)
{
	spinlock_t lock = __SPIN_LOCK_UNLOCKED(lock);
	refcount_t r = REFCOUNT_INIT(5);
	spin_lock(&lock); // held elsewhere: must not be touched
	EXPECT_FALSE(refcount_dec_and_lock(&r, &lock));
	spin_unlock(&lock);
	EXPECT_EQ(refcount_read(&r), 4u);
	refcount_set(&r, 1);
	EXPECT_TRUE(refcount_dec_and_lock(&r, &lock));
	EXPECT_TRUE(spin_is_locked(&lock));
	EXPECT_EQ(refcount_read(&r), 0u);
	spin_unlock(&lock);
	unsigned long flags;
	refcount_set(&r, 1);
	EXPECT_TRUE(refcount_dec_and_lock_irqsave(&r, &lock, &flags));
	spin_unlock_irqrestore(&lock, flags);

	mutex m;
	mutex_init(&m);
	refcount_set(&r, 3);
	EXPECT_FALSE(refcount_dec_and_mutex_lock(&r, &m));
	EXPECT_FALSE(mutex_is_locked(&m));
	refcount_set(&r, 1);
	EXPECT_TRUE(refcount_dec_and_mutex_lock(&r, &m));
	EXPECT_TRUE(mutex_is_locked(&m));
	EXPECT_EQ(refcount_read(&r), 0u);
	mutex_unlock(&m);

	atomic_t c = ATOMIC_INIT(2);
	spin_lock(&lock);
	EXPECT_EQ(_atomic_dec_and_lock(&c, &lock), 0);
	spin_unlock(&lock);
	EXPECT_EQ(atomic_read(&c), 1);
	EXPECT_EQ(_atomic_dec_and_lock(&c, &lock), 1);
	EXPECT_EQ(atomic_read(&c), 0);
	EXPECT_TRUE(spin_is_locked(&lock));
	spin_unlock(&lock);
	atomic_set(&c, 1);
	EXPECT_EQ(_atomic_dec_and_raw_lock_irqsave(&c, &lock, &flags), 1);
	spin_unlock_irqrestore(&lock, flags);
}

TEST(Rcuref, LastPutMarksDeadAndGetCannotResurrect)
{
	vorix_shim::printk_clear();
	rcuref_t ref = RCUREF_INIT(1);
	EXPECT_EQ((unsigned)atomic_read(&ref.refcnt), 0u);
	EXPECT_TRUE(rcuref_get(&ref));
	EXPECT_EQ(rcuref_read(&ref), 2u);
	EXPECT_FALSE(rcuref_put(&ref));
	EXPECT_TRUE(rcuref_put(&ref));
	EXPECT_EQ((unsigned)atomic_read(&ref.refcnt), RCUREF_DEAD);
	EXPECT_FALSE(rcuref_get(&ref));
	EXPECT_EQ((unsigned)atomic_read(&ref.refcnt), RCUREF_DEAD);
	EXPECT_EQ(rcuref_read(&ref), 0u);
	EXPECT_FALSE(rcuref_put(&ref));
	EXPECT_EQ((unsigned)atomic_read(&ref.refcnt), RCUREF_DEAD);
	EXPECT_NE(log().find("rcuref - imbalanced put()"), std::string::npos);

	atomic_set(&ref.refcnt, (int)RCUREF_MAXREF);
	EXPECT_TRUE(rcuref_get(&ref));
	EXPECT_EQ((unsigned)atomic_read(&ref.refcnt), RCUREF_SATURATED);
	EXPECT_NE(log().find("rcuref saturated - leaking memory"), std::string::npos);
}

TEST(Lockref, OperationsUnderTheLock)
{
	lockref lr = {__SPIN_LOCK_UNLOCKED(lr.lock), 1};
	EXPECT_EQ(lockref_put_or_lock(&lr), 0);
	EXPECT_TRUE(spin_is_locked(&lr.lock));
	lr.count = 3;
	spin_unlock(&lr.lock);
	EXPECT_EQ(lockref_put_or_lock(&lr), 1);
	EXPECT_EQ(lr.count, 2);
	EXPECT_FALSE(spin_is_locked(&lr.lock));
	EXPECT_EQ(lockref_put_return(&lr), -1);
	EXPECT_EQ(lockref_put_not_zero(&lr), 1);
	EXPECT_EQ(lockref_put_not_zero(&lr), 0);
	lockref_get(&lr);
	EXPECT_EQ(lr.count, 2);
	spin_lock(&lr.lock);
	lockref_mark_dead(&lr);
	spin_unlock(&lr.lock);
	EXPECT_EQ(lr.count, -128);
	EXPECT_EQ(lockref_get_not_dead(&lr), 0);
	EXPECT_EQ(lockref_get_not_zero(&lr), 0);
	lr.count = 0;
	EXPECT_EQ(lockref_get_not_zero(&lr), 0);
	EXPECT_EQ(lockref_get_not_dead(&lr), 1);
	EXPECT_EQ(lr.count, 1);
	EXPECT_DEATH(lockref_mark_dead(&lr), "");
}
