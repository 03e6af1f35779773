// Flexible proportions over per-CPU counters. The domain's total starts at
// 1 so that a denominator is never 0. Ageing subtracts rather than sets, so
// events counted while it runs are kept.
#include <vorix/flex_proportions.h>
#include <vorix/smp_lite.h>

namespace vorix {
namespace {
// 8 x (1 + log2 of the number of processor ids): 32 with 8 ids.
inline int prop_batch() { return 8 * (1 + (31 - __builtin_clz(NR_CPUS))); }

inline unsigned int seq_begin(const unsigned int *seq)
{
	unsigned int s;
	while ((s = __atomic_load_n(seq, __ATOMIC_ACQUIRE)) & 1)
		__builtin_ia32_pause();
	return s;
}
inline bool seq_retry(const unsigned int *seq, unsigned int start)
{
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return __atomic_load_n(seq, __ATOMIC_RELAXED) != start;
}

void single_catch_up(fprop_domain *p, fprop_share_single *pl)
{
	unsigned int period = READ_ONCE(p->period_number);
	if (pl->seen_period == period)
		return;
	unsigned long flags;
	spin_lock_irqsave(&pl->lock, flags);
	if ((int)(pl->seen_period - period) >= 0) {
		spin_unlock_irqrestore(&pl->lock, flags);
		return;
	}
	unsigned int diff = period - pl->seen_period;
	if (diff < 32)
		pl->event_count >>= diff;
	else
		pl->event_count = 0;
	pl->seen_period = period;
	spin_unlock_irqrestore(&pl->lock, flags);
}

void percpu_catch_up(fprop_domain *p, fprop_share_percpu *pl)
{
	unsigned int period = READ_ONCE(p->period_number);
	if (pl->seen_period == period)
		return;
	unsigned long flags;
	spin_lock_irqsave(&pl->lock, flags);
	if ((int)(pl->seen_period - period) >= 0) {
		spin_unlock_irqrestore(&pl->lock, flags);
		return;
	}
	unsigned int diff = period - pl->seen_period;
	if (diff < 32) {
		s64 val = percpu_counter_read(&pl->event_counter);
		// A small approximate value may be mostly error: take the sum.
		if (val < (s64)NR_CPUS * prop_batch())
			val = percpu_counter_sum(&pl->event_counter);
		percpu_counter_add_batch(&pl->event_counter, -(val - (val >> diff)), prop_batch());
	} else {
		percpu_counter_set(&pl->event_counter, 0);
	}
	pl->seen_period = period;
	spin_unlock_irqrestore(&pl->lock, flags);
}
} // namespace

int fprop_domain_init(fprop_domain *p, gfp_t gfp)
{
	p->period_number = 0;
	int err = percpu_counter_init(&p->event_total, 1, gfp);
	if (err)
		return err;
	p->period_seq = 0;
	return 0;
}

void fprop_domain_destroy(fprop_domain *p) { percpu_counter_destroy(&p->event_total); }

bool fprop_domain_age(fprop_domain *p, int periods)
{
	s64 events = percpu_counter_sum(&p->event_total);
	if (events <= 1)
		return false;
	unsigned long flags;
	local_irq_save(flags);
	__atomic_store_n(&p->period_seq, p->period_seq + 1, __ATOMIC_RELEASE);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (periods < 64)
		events -= events >> periods;
	percpu_counter_add(&p->event_total, -events);
	p->period_number += (unsigned int)periods;
	__atomic_store_n(&p->period_seq, p->period_seq + 1, __ATOMIC_RELEASE);
	local_irq_restore(flags);
	return true;
}

int fprop_single_init(fprop_share_single *pl)
{
	pl->event_count = 0;
	pl->seen_period = 0;
	spin_lock_init(&pl->lock);
	return 0;
}

void fprop_single_destroy(fprop_share_single *pl) {}

void fprop_single_add_one(fprop_domain *p, fprop_share_single *pl)
{
	single_catch_up(p, pl);
	pl->event_count++;
	percpu_counter_add(&p->event_total, 1);
}

void fprop_single_fraction(fprop_domain *p, fprop_share_single *pl, unsigned long *numerator,
			   unsigned long *denominator)
{
	unsigned long num, den;
	unsigned int seq;
	do {
		seq = seq_begin(&p->period_seq);
		single_catch_up(p, pl);
		num = pl->event_count;
		den = (unsigned long)percpu_counter_read_positive(&p->event_total);
	} while (seq_retry(&p->period_seq, seq));
	if (den <= num)
		den = num ? num : 1;
	*denominator = den;
	*numerator = num;
}

int fprop_percpu_init(fprop_share_percpu *pl, gfp_t gfp)
{
	int err = percpu_counter_init(&pl->event_counter, 0, gfp);
	if (err)
		return err;
	pl->seen_period = 0;
	spin_lock_init(&pl->lock);
	return 0;
}

void fprop_counter_destroy(fprop_share_percpu *pl) { percpu_counter_destroy(&pl->event_counter); }

void fprop_percpu_add(fprop_domain *p, fprop_share_percpu *pl, long nr)
{
	percpu_catch_up(p, pl);
	percpu_counter_add_batch(&pl->event_counter, nr, prop_batch());
	percpu_counter_add(&p->event_total, nr);
}

void fprop_percpu_fraction(fprop_domain *p, fprop_share_percpu *pl, unsigned long *numerator,
			   unsigned long *denominator)
{
	unsigned long num, den;
	unsigned int seq;
	do {
		seq = seq_begin(&p->period_seq);
		percpu_catch_up(p, pl);
		num = (unsigned long)percpu_counter_read_positive(&pl->event_counter);
		den = (unsigned long)percpu_counter_read_positive(&p->event_total);
	} while (seq_retry(&p->period_seq, seq));
	if (den <= num)
		den = num ? num : 1;
	*denominator = den;
	*numerator = num;
}

void fprop_percpu_add_limited(fprop_domain *p, fprop_share_percpu *pl, unsigned int max_frac, long nr)
{
	if (max_frac < FPROP_FRAC_BASE) {
		unsigned long numerator, denominator;
		fprop_percpu_fraction(p, pl, &numerator, &denominator);
		s64 slack = (s64)denominator * max_frac - ((s64)numerator << FPROP_FRAC_SHIFT);
		if (slack < 0)
			return;
		s64 room = (s64)(FPROP_FRAC_BASE - max_frac);
		if (slack < (s64)nr * room)
			nr = (long)((slack + room - 1) / room);
	}
	fprop_percpu_add(p, pl, nr);
}
} // namespace vorix
