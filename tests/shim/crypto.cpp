// Host stand-ins for the cryptographic API pieces the core library uses:
// a "crc32c" synchronous hash whose update runs __crc32c_le on the running
// value at the start of the descriptor's context. Other names are unknown.
// Also the tick counter, the monotonic clock and the work queue, which
// tests drive themselves (crypto_shim.h).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <crypto/hash.h>
#include <vorix/crc32.h>
#include <vorix/cpumask.h>
#include <vorix/err.h>
#include <vorix/interrupt.h>
#include <vorix/module.h>
#include <vorix/rcupdate.h>
#include <vorix/preempt.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/ktime.h>
#include <vorix/workqueue.h>
#include "crypto_shim.h"

namespace vorix_shim {
long long ktime_ns;
int work_queued;
std::vector<std::string> modules_requested;
int resched_points;
void (*module_loader)(const char *name);
} // namespace vorix_shim

namespace vorix {
struct crypto_shash {
	const char *name;
};

static crypto_shash crc32c_shim = {"crc32c"};

crypto_shash *crypto_alloc_shash(const char *alg_name, u32 type, u32 mask)
{
	if (std::strcmp(alg_name, "crc32c") == 0)
		return &crc32c_shim;
	return ERR_PTR<crypto_shash>(-ENOENT);
}

int crypto_shash_update(shash_desc *desc, const u8 *data, unsigned int len)
{
	if (desc->tfm != &crc32c_shim)
		return -EINVAL;
	u32 *running = static_cast<u32 *>(shash_desc_ctx(desc));
	*running = __crc32c_le(*running, data, len);
	return 0;
}

void crypto_free_shash(crypto_shash *tfm) {}

// The tick counter; tests that need time to pass advance it themselves.
volatile unsigned long jiffies;

// Monotonic clock and work queue: the clock reads what the test set (the
// timekeeping tests link the real clock instead), and queued work is
// counted (marked pending) but not run.
__attribute__((weak)) ktime_t ktime_get() { return vorix_shim::ktime_ns; }

static char percpu_wq_token;
workqueue_struct *system_percpu_wq = reinterpret_cast<workqueue_struct *>(&percpu_wq_token);

// Processor masks and topology, set by the tests (default: 8 processors,
// all present and online, no siblings).
// nr_cpu_ids is the per-CPU allocator's (mm/percpu_layout.cpp); tests set it.
cpumask __cpu_possible_mask = {{0xff}}, __cpu_present_mask = {{0xff}}, __cpu_online_mask = {{0xff}};
cpumask cpu_sibling_map[NR_CPUS] = {{{1}}, {{2}}, {{4}}, {{8}}, {{16}}, {{32}}, {{64}}, {{128}}};
cpumask cpu_core_map[NR_CPUS] = {{{0xff}}, {{0xff}}, {{0xff}}, {{0xff}}, {{0xff}}, {{0xff}}, {{0xff}}, {{0xff}}};

// Affinity notifiers by interrupt number: registering one releases the one
// it replaces; tests deliver affinity changes with irq_affinity_change.
static irq_affinity_notify_record *irq_notifiers[64];

__attribute__((weak)) int irq_set_affinity_notifier(unsigned int irq, irq_affinity_notify_record *notify)
{
	if (irq >= 64)
		return -EINVAL;
	irq_affinity_notify_record *old = irq_notifiers[irq];
	if (notify) {
		notify->irq = irq;
		notify->ref = 1;
	}
	irq_notifiers[irq] = notify;
	if (old && old->release)
		old->release(old);
	return 0;
}

// Scheduler: reschedule points are counted. Preemption control nests; it
// is weak so that another area's stand-in for it takes precedence.
int cond_resched()
{
	vorix_shim::resched_points++;
	return 0;
}
static int preempt_depth;
__attribute__((weak)) void preempt_disable() { preempt_depth++; }
__attribute__((weak)) void preempt_enable() { preempt_depth--; }
__attribute__((weak)) int preempt_count() { return preempt_depth; }

// Modules: a module record whose first byte is non-zero is going away;
// requests are recorded and handed to the test's loader, if any.
bool try_module_get(module *mod) { return !mod || !*reinterpret_cast<const char *>(mod); }
void module_put(module *mod) {}
int __request_module(bool wait, const char *fmt, ...)
{
	char name[64];
	va_list ap;
	va_start(ap, fmt);
	std::vsnprintf(name, sizeof(name), fmt, ap);
	va_end(ap);
	vorix_shim::modules_requested.push_back(name);
	if (vorix_shim::module_loader)
		vorix_shim::module_loader(name);
	return 0;
}

// RCU comes from the containers' stand-ins (containers.cpp).

bool queue_work_on(int cpu, workqueue_struct *wq, work_struct *work)
{
	if (work->data & 1)
		return false;
	work->data |= 1;
	vorix_shim::work_queued++;
	return true;
}
} // namespace vorix

namespace vorix_shim {
bool irq_affinity_change(unsigned int irq, const vorix::cpumask *mask)
{
	vorix::irq_affinity_notify_record *n = irq < 64 ? vorix::irq_notifiers[irq] : nullptr;
	if (!n)
		return false;
	n->notify(n, mask);
	return true;
}
} // namespace vorix_shim
