// Flexible proportions: which share of recent events each participant
// caused, with every elapsed period halving all counts. The domain counts
// all events; participants catch up with the domain's ageing lazily, when
// they are next touched. Ageing is published through period_seq (odd while
// an ageing step is written); fraction readers retry across it.
#pragma once
#include <vorix/percpu_counter.h>
#include <vorix/spinlock.h>

#define FPROP_FRAC_SHIFT 10
#define FPROP_FRAC_BASE (1UL << FPROP_FRAC_SHIFT)

namespace vorix {
struct fprop_domain {
	percpu_counter event_total;
	unsigned int period_number;
	unsigned int period_seq;
};

struct fprop_share_single {
	unsigned long event_count;
	unsigned int seen_period;
	spinlock_t lock;
};

struct fprop_share_percpu {
	percpu_counter event_counter;
	unsigned int seen_period;
	spinlock_t lock;
};

int fprop_domain_init(fprop_domain *p, gfp_t gfp);
void fprop_domain_destroy(fprop_domain *p);
bool fprop_domain_age(fprop_domain *p, int periods);

int fprop_single_init(fprop_share_single *pl);
void fprop_single_destroy(fprop_share_single *pl);
void fprop_single_add_one(fprop_domain *p, fprop_share_single *pl);
void fprop_single_fraction(fprop_domain *p, fprop_share_single *pl, unsigned long *numerator,
			   unsigned long *denominator);

int fprop_percpu_init(fprop_share_percpu *pl, gfp_t gfp);
void fprop_counter_destroy(fprop_share_percpu *pl);
void fprop_percpu_add(fprop_domain *p, fprop_share_percpu *pl, long nr);
void fprop_percpu_fraction(fprop_domain *p, fprop_share_percpu *pl, unsigned long *numerator,
			   unsigned long *denominator);
void fprop_percpu_add_limited(fprop_domain *p, fprop_share_percpu *pl, unsigned int max_frac, long nr);
} // namespace vorix
