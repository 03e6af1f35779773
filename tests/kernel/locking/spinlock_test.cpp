// The queued spin lock and the reader-writer spin lock on host threads,
// each thread standing for a CPU: the pending bit, the tail of per-CPU
// nodes and the hand-over between them, read from the lock word while the
// waiters are parked in their loops; the entry points' preemption,
// interrupt and bottom-half accounting; and mutual exclusion under load.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>
#include <vorix/lock_events.h>
#include <vorix/spinlock.h>

using namespace vorix;

namespace vorix {
unsigned int lock_host_cpu();
}
extern "C" char __start_lock_text[], __stop_lock_text[];

namespace {
template <typename F>
bool wait_until(F cond)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (!cond()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		std::this_thread::sleep_for(std::chrono::microseconds(50));
	}
	return true;
}

u32 word(spinlock_t *l) { return __atomic_load_n(&l->val, __ATOMIC_RELAXED); }
u32 cnts(rwlock_t *l) { return __atomic_load_n(&l->cnts, __ATOMIC_RELAXED); }
u32 tail_code(unsigned int cpu, unsigned int idx) { return ((cpu + 1) << 18) | (idx << 16); }

// Records the contention events while attached.
struct event_log {
	struct ev {
		void *lock;
		bool begin;
		int arg;
	};
	static inline std::mutex m;
	static inline std::vector<ev> evs;
	static void begin(void *lock, unsigned int flags)
	{
		std::lock_guard<std::mutex> g(m);
		evs.push_back({ lock, true, (int)flags });
	}
	static void end(void *lock, int ret)
	{
		std::lock_guard<std::mutex> g(m);
		evs.push_back({ lock, false, ret });
	}
	static inline lock_contention_probe probe = { begin, end };
	event_log()
	{
		evs.clear();
		lock_contention_attach(&probe);
	}
	~event_log() { lock_contention_attach(nullptr); }
	int count(void *lock, bool is_begin, int arg)
	{
		std::lock_guard<std::mutex> g(m);
		int n = 0;
		for (auto &e : evs)
			n += e.lock == lock && e.begin == is_begin && e.arg == arg;
		return n;
	}
	size_t size()
	{
		std::lock_guard<std::mutex> g(m);
		return evs.size();
	}
};

// A thread that takes a lock, reports it, and holds it until told.
struct waiter {
	std::atomic<unsigned int> cpu{ ~0u };
	std::atomic<bool> has{ false }, release{ false };
	std::thread t;
	explicit waiter(spinlock_t *lock, int busy_nodes = 0)
	{
		t = std::thread([this, lock, busy_nodes] {
			spin_queue_node *nodes = spin_queue_cpu_nodes(lock_host_cpu());
			nodes[0].count += busy_nodes;
			cpu = lock_host_cpu();
			queued_spin_lock(lock);
			has = true;
			while (!release)
				std::this_thread::yield();
			queued_spin_unlock(lock);
			EXPECT_EQ(nodes[0].count, busy_nodes);
			nodes[0].count -= busy_nodes;
		});
		wait_until([this] { return cpu != ~0u; });
	}
	void finish()
	{
		release = true;
		t.join();
	}
};
} // namespace

// One waiter takes the pending bit, the next ones queue; the lock then
// passes holder -> pending waiter -> queue head -> last, and the last
// waiter leaves the word at exactly 1.
TEST(QueuedSpinLock, PendingThenQueueHandsOverInOrder)
{
	event_log log;
	spinlock_t lock = __SPIN_LOCK_UNLOCKED(lock);
	queued_spin_lock(&lock);
	EXPECT_EQ(word(&lock), 1u);

	waiter b(&lock);
	ASSERT_TRUE(wait_until([&] { return word(&lock) == 0x101; }));
	EXPECT_EQ(log.size(), 0u) << "the pending waiter emits no events";

	waiter c(&lock);
	u32 tc = tail_code(c.cpu, 0);
	ASSERT_TRUE(wait_until([&] { return word(&lock) == (tc | 0x101); }));
	waiter d(&lock);
	u32 td = tail_code(d.cpu, 0);
	ASSERT_TRUE(wait_until([&] { return word(&lock) == (td | 0x101); }));

	queued_spin_unlock(&lock);
	ASSERT_TRUE(wait_until([&] { return b.has.load(); }));
	EXPECT_EQ(word(&lock), td | 1) << "pending became the lock; the queue stays";
	EXPECT_FALSE(c.has);

	b.finish();
	ASSERT_TRUE(wait_until([&] { return c.has.load(); }));
	EXPECT_EQ(word(&lock), td | 1) << "a head with a successor keeps the tail";
	EXPECT_FALSE(d.has);

	c.finish();
	ASSERT_TRUE(wait_until([&] { return d.has.load(); }));
	EXPECT_EQ(word(&lock), 1u) << "the last waiter empties the tail";
	d.finish();
	EXPECT_EQ(word(&lock), 0u);

	EXPECT_EQ(log.count(&lock, true, LCB_F_SPIN), 2);
	EXPECT_EQ(log.count(&lock, false, 0), 2);
	EXPECT_EQ(log.size(), 4u);
}

// Pending set on a free lock (an owner of pending about to take it): the
// waiter gives it a bounded wait, then queues behind it.
TEST(QueuedSpinLock, PendingOnlyWordSendsWaiterToQueueAfterBoundedWait)
{
	spinlock_t lock = __SPIN_LOCK_UNLOCKED(lock);
	__atomic_store_n(&lock.val, 0x100u, __ATOMIC_RELAXED);
	waiter b(&lock);
	u32 tb = tail_code(b.cpu, 0);
	ASSERT_TRUE(wait_until([&] { return word(&lock) == (tb | 0x100); }));
	EXPECT_FALSE(b.has);
	__atomic_store_n(&lock.pending, 0, __ATOMIC_RELEASE);
	ASSERT_TRUE(wait_until([&] { return b.has.load(); }));
	EXPECT_EQ(word(&lock), 1u);
	b.finish();
}

TEST(QueuedSpinLock, TrylockFailsOnPendingOrTailEvenWhenUnlocked)
{
	const struct {
		u32 word;
		int ok;
	} cases[] = { { 0, 1 }, { 0x100, 0 }, { tail_code(3, 1), 0 }, { tail_code(0, 0) | 0x100, 0 }, { 1, 0 } };
	for (auto &c : cases) {
		spinlock_t lock;
		__atomic_store_n(&lock.val, c.word, __ATOMIC_RELAXED);
		int base = preempt_count();
		EXPECT_EQ(_raw_spin_trylock(&lock), c.ok) << std::hex << c.word;
		EXPECT_EQ(preempt_count(), base + c.ok) << "a failed trylock undoes its preemption level";
		if (c.ok) {
			EXPECT_EQ(word(&lock), 1u);
			_raw_spin_unlock(&lock);
		} else {
			EXPECT_EQ(word(&lock), c.word) << "a failed trylock leaves the word alone";
		}
	}
}

// All four nodes of a CPU busy (contexts nested four deep): the fifth level
// spins on trylock without queueing, and the node count comes back.
TEST(QueuedSpinLock, FifthNestingSpinsWithoutNodes)
{
	event_log log;
	spinlock_t lock = __SPIN_LOCK_UNLOCKED(lock);
	queued_spin_lock(&lock);
	waiter p(&lock);
	ASSERT_TRUE(wait_until([&] { return word(&lock) == 0x101; }));
	waiter w(&lock, SPIN_QUEUE_NODES);
	ASSERT_TRUE(wait_until([&] { return log.count(&lock, true, LCB_F_SPIN) == 1; }));
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(word(&lock), 0x101u) << "no tail published";

	queued_spin_unlock(&lock);
	ASSERT_TRUE(wait_until([&] { return p.has.load(); }));
	p.finish();
	ASSERT_TRUE(wait_until([&] { return w.has.load(); }));
	w.finish(); // checks the count inside the thread
	EXPECT_EQ(log.count(&lock, false, 0), 1);
}

TEST(QueuedSpinLock, HypervisorModeIsPlainTestAndSet)
{
	event_log log;
	spin_lock_hypervisor_mode = true;
	spinlock_t lock = __SPIN_LOCK_UNLOCKED(lock);
	queued_spin_lock(&lock);
	waiter a(&lock), b(&lock);
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(word(&lock), 1u) << "neither pending nor tail";
	queued_spin_unlock(&lock);
	ASSERT_TRUE(wait_until([&] { return a.has || b.has; }));
	(a.has ? a : b).finish();
	ASSERT_TRUE(wait_until([&] { return a.has && b.has; }));
	(a.t.joinable() ? a : b).finish();
	spin_lock_hypervisor_mode = false;
	EXPECT_EQ(log.size(), 0u);
}

// What each entry point does around the attempt, seen inside and after.
TEST(SpinLockEntryPoints, PreemptionInterruptAndBottomHalfAccounting)
{
	spinlock_t lock = __SPIN_LOCK_UNLOCKED(lock);
	int base = preempt_count();
	ASSERT_FALSE(irqs_disabled());

	_raw_spin_lock(&lock);
	EXPECT_EQ(preempt_count(), base + 1);
	_raw_spin_unlock(&lock);
	EXPECT_EQ(preempt_count(), base);

	_raw_spin_lock_irq(&lock);
	EXPECT_TRUE(irqs_disabled());
	EXPECT_EQ(preempt_count(), base + 1);
	_raw_spin_unlock_irq(&lock);
	EXPECT_FALSE(irqs_disabled());

	_raw_spin_lock_bh(&lock);
	EXPECT_EQ(preempt_count(), base + 0x201);
	_raw_spin_unlock_bh(&lock);
	EXPECT_EQ(preempt_count(), base);

	EXPECT_EQ(_raw_spin_trylock_bh(&lock), 1);
	EXPECT_EQ(_raw_spin_trylock_bh(&lock), 0);
	EXPECT_EQ(preempt_count(), base + 0x201);
	_raw_spin_unlock_bh(&lock);
	EXPECT_EQ(preempt_count(), base);

	// The saved flags decide, not the state before the lock.
	unsigned long flags = _raw_spin_lock_irqsave(&lock);
	EXPECT_TRUE(irqs_disabled());
	_raw_spin_unlock_irqrestore(&lock, flags & ~(unsigned long)X86_EFLAGS_IF);
	EXPECT_TRUE(irqs_disabled()) << "restoring flags with bit 9 clear leaves interrupts off";
	EXPECT_EQ(preempt_count(), base);
	local_irq_enable();
	flags = _raw_spin_lock_irqsave(&lock);
	EXPECT_FALSE(irqs_disabled_flags(flags));
	_raw_spin_unlock_irqrestore(&lock, flags | X86_EFLAGS_IF);
	EXPECT_FALSE(irqs_disabled());

	rwlock_t rw = __RW_LOCK_UNLOCKED(rw);
	flags = _raw_write_lock_irqsave(&rw);
	EXPECT_EQ(cnts(&rw), 0xffu);
	EXPECT_EQ(preempt_count(), base + 1);
	_raw_write_unlock_irqrestore(&rw, flags);
	_raw_read_lock_bh(&rw);
	EXPECT_EQ(cnts(&rw), 0x200u);
	EXPECT_EQ(preempt_count(), base + 0x201);
	_raw_read_unlock_bh(&rw);
	EXPECT_EQ(cnts(&rw), 0u);
	EXPECT_EQ(preempt_count(), base);
}

TEST(SpinLockEntryPoints, LockTextHoldsTheEntryPointsAndSlowPaths)
{
	EXPECT_TRUE(in_lock_functions((unsigned long)__start_lock_text));
	EXPECT_FALSE(in_lock_functions((unsigned long)__stop_lock_text));
	EXPECT_TRUE(in_lock_functions((unsigned long)&_raw_spin_lock));
	EXPECT_TRUE(in_lock_functions((unsigned long)&_raw_write_unlock_bh));
	EXPECT_TRUE(in_lock_functions((unsigned long)&queued_spin_lock_slowpath));
	EXPECT_TRUE(in_lock_functions((unsigned long)&queued_write_lock_slowpath));
	EXPECT_FALSE(in_lock_functions((unsigned long)&in_lock_functions));
	EXPECT_FALSE(in_lock_functions((unsigned long)&spin_queue_cpu_nodes));
}

// A writer waiting for two readers: new task-context readers stay out and
// queue behind it, interrupt-context and bh readers get in, and the writer
// enters the moment the last reader leaves.
TEST(QueuedRwLock, WaitingWriterBlocksTaskReadersNotInterruptReaders)
{
	event_log log;
	rwlock_t rw = __RW_LOCK_UNLOCKED(rw);
	_raw_read_lock(&rw);
	_raw_read_lock(&rw);
	EXPECT_EQ(cnts(&rw), 0x400u);

	std::atomic<bool> w_has{ false }, w_release{ false }, r_has{ false };
	std::thread w([&] {
		_raw_write_lock(&rw);
		w_has = true;
		while (!w_release)
			std::this_thread::yield();
		_raw_write_unlock(&rw);
	});
	ASSERT_TRUE(wait_until([&] { return cnts(&rw) == 0x500; }));

	EXPECT_EQ(_raw_read_trylock(&rw), 0);
	EXPECT_EQ(cnts(&rw), 0x500u) << "a failed reader trylock leaves the count";
	EXPECT_EQ(_raw_write_trylock(&rw), 0);

	preempt_count_add(HARDIRQ_OFFSET);
	_raw_read_lock(&rw);
	EXPECT_EQ(cnts(&rw), 0x700u);
	_raw_read_unlock(&rw);
	preempt_count_sub(HARDIRQ_OFFSET);
	_raw_read_lock_bh(&rw);
	EXPECT_EQ(cnts(&rw), 0x700u);
	_raw_read_unlock_bh(&rw);

	std::thread r([&] {
		_raw_read_lock(&rw);
		r_has = true;
		_raw_read_unlock(&rw);
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(r_has) << "a task reader queues behind the waiting writer";
	EXPECT_EQ(cnts(&rw), 0x500u);

	_raw_read_unlock(&rw);
	std::this_thread::sleep_for(std::chrono::milliseconds(5));
	EXPECT_FALSE(w_has);
	_raw_read_unlock(&rw);
	ASSERT_TRUE(wait_until([&] { return w_has.load(); }));
	EXPECT_FALSE(r_has);
	w_release = true;
	w.join();
	r.join();
	EXPECT_TRUE(r_has);
	EXPECT_EQ(cnts(&rw), 0u);
	EXPECT_EQ(log.count(&rw, true, LCB_F_SPIN | LCB_F_WRITE), 1);
	EXPECT_EQ(log.count(&rw, true, LCB_F_SPIN | LCB_F_READ), 1);
	EXPECT_EQ(log.count(&rw, false, 0), 2);
}

// Mutual exclusion under load, through every lock-side variant.
TEST(SpinLockStress, CountersStayExact)
{
	constexpr int threads = 8, loops = 5000;
	spinlock_t lock = __SPIN_LOCK_UNLOCKED(lock);
	rwlock_t rw = __RW_LOCK_UNLOCKED(rw);
	long counter = 0, rw_counter = 0;
	std::atomic<int> readers_inside{ 0 }, bad{ 0 };
	std::vector<std::thread> ts;
	for (int t = 0; t < threads; t++)
		ts.emplace_back([&, t] {
			for (int i = 0; i < loops; i++) {
				switch ((i + t) % 4) {
				case 0:
					_raw_spin_lock(&lock);
					counter++;
					_raw_spin_unlock(&lock);
					break;
				case 1: {
					unsigned long f = _raw_spin_lock_irqsave(&lock);
					counter++;
					_raw_spin_unlock_irqrestore(&lock, f);
					break;
				}
				case 2:
					while (!_raw_spin_trylock(&lock))
						;
					counter++;
					_raw_spin_unlock(&lock);
					break;
				case 3:
					_raw_spin_lock_bh(&lock);
					counter++;
					_raw_spin_unlock_bh(&lock);
					break;
				}
				if (i % 8 == t % 8) {
					_raw_write_lock(&rw);
					if (readers_inside)
						bad++;
					rw_counter++;
					_raw_write_unlock(&rw);
				} else {
					_raw_read_lock(&rw);
					readers_inside++;
					(void)READ_ONCE(rw_counter);
					readers_inside--;
					_raw_read_unlock(&rw);
				}
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(counter, (long)threads * loops);
	EXPECT_EQ(rw_counter, (long)threads * loops / 8);
	EXPECT_EQ(bad, 0);
	EXPECT_EQ(word(&lock), 0u);
	EXPECT_EQ(cnts(&rw), 0u);
}
