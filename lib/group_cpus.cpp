// group_cpus_evenly: divides the CPUs into groups of nearly equal size,
// keeping hyperthread siblings together. Present CPUs are spread first, so
// that every group gets CPUs that exist now; possible but absent ones are
// spread in a second pass that continues where the first stopped.
//
// The system has one memory node, so the per-node bookkeeping has one entry
// and ordering the nodes by CPU count moves nothing.
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/group_cpus.h>
#include <vorix/slab.h>

namespace vorix {
#define NR_NODES 1

struct cpu_group_share {
	unsigned int id;
	unsigned int count; // CPUs in the mask, then groups given
};

// Moves k CPUs from nmsk into grp, each followed by its siblings.
static void grp_spread_init_one(cpumask *grp, cpumask *nmsk, unsigned int k)
{
	while (k > 0) {
		unsigned int cpu = cpumask_first(nmsk);
		if (cpu >= nr_cpu_ids)
			return;
		cpumask_clear_cpu(cpu, nmsk);
		cpumask_set_cpu(cpu, grp);
		k--;
		const cpumask *siblings = topology_sibling_cpumask(cpu);
		for (int sib = -1; k > 0;) {
			sib = (int)cpumask_next(sib, siblings);
			if ((unsigned int)sib >= nr_cpu_ids)
				break;
			if (!cpumask_test_and_clear_cpu((unsigned int)sib, nmsk))
				continue;
			cpumask_set_cpu((unsigned int)sib, grp);
			k--;
		}
	}
}

static int group_cpus_spread(unsigned int startgrp, unsigned int numgrps, const cpumask *node_to_cpumask,
			     const cpumask *cpu_mask, cpumask *nmsk, cpumask *masks)
{
	unsigned int curgrp = startgrp, done = 0, nodes = 0;
	bool has_cpus[NR_NODES];

	if (cpumask_empty(cpu_mask))
		return 0;
	for (unsigned int n = 0; n < NR_NODES; n++) {
		has_cpus[n] = cpumask_intersects(cpu_mask, &node_to_cpumask[n]);
		nodes += has_cpus[n];
	}

	if (numgrps <= nodes) {
		for (unsigned int n = 0; n < NR_NODES; n++) {
			if (!has_cpus[n])
				continue;
			cpumask tmp;
			cpumask_and(&tmp, cpu_mask, &node_to_cpumask[n]);
			cpumask_or(&masks[curgrp], &masks[curgrp], &tmp);
			if (++curgrp == numgrps)
				curgrp = 0;
		}
		return (int)numgrps;
	}

	cpu_group_share *shares = static_cast<cpu_group_share *>(kcalloc(NR_NODES, sizeof(*shares), GFP_KERNEL));
	if (!shares)
		return -ENOMEM;

	// Share the groups among the nodes in proportion to their CPUs.
	unsigned int remaining_cpus = 0;
	for (unsigned int n = 0; n < NR_NODES; n++) {
		shares[n].id = n;
		if (!has_cpus[n]) {
			shares[n].count = 0xFFFFFFFFu;
			continue;
		}
		cpumask tmp;
		cpumask_and(&tmp, cpu_mask, &node_to_cpumask[n]);
		shares[n].count = cpumask_weight(&tmp);
		remaining_cpus += shares[n].count;
	}
	unsigned int remaining_grps = remaining_cpus < numgrps ? remaining_cpus : numgrps;
	for (unsigned int n = 0; n < NR_NODES; n++) {
		if (shares[n].count == 0xFFFFFFFFu)
			continue;
		WARN_ON_ONCE(!remaining_grps);
		unsigned int ncpus = shares[n].count;
		unsigned int ngroups = remaining_cpus ? remaining_grps * ncpus / remaining_cpus : 0;
		if (ngroups < 1)
			ngroups = 1;
		WARN_ON_ONCE(ngroups > ncpus);
		shares[n].count = ngroups;
		remaining_grps -= ngroups < remaining_grps ? ngroups : remaining_grps;
		remaining_cpus -= ncpus;
	}

	for (unsigned int i = 0; i < NR_NODES; i++) {
		const cpu_group_share *nv = &shares[i];
		if (nv->count == 0xFFFFFFFFu)
			continue;
		cpumask_and(nmsk, cpu_mask, &node_to_cpumask[nv->id]);
		unsigned int ncpus = cpumask_weight(nmsk);
		if (!ncpus)
			continue;
		WARN_ON_ONCE(nv->count > ncpus);
		unsigned int per = ncpus / nv->count;
		unsigned int extra = ncpus - nv->count * per;
		for (unsigned int v = 0; v < nv->count; v++, curgrp++) {
			unsigned int k = per;
			if (extra) {
				k++;
				extra--;
			}
			if (curgrp >= numgrps)
				curgrp = 0;
			grp_spread_init_one(&masks[curgrp], nmsk, k);
		}
		done += nv->count;
	}
	kfree(shares);
	return (int)done;
}

cpumask *group_cpus_evenly(unsigned int numgrps)
{
	if (!numgrps)
		return nullptr;

	cpumask *node_to_cpumask = static_cast<cpumask *>(kcalloc(NR_NODES, sizeof(cpumask), GFP_KERNEL));
	cpumask *masks = static_cast<cpumask *>(kcalloc(numgrps, sizeof(cpumask), GFP_KERNEL));
	if (!node_to_cpumask || !masks) {
		kfree(node_to_cpumask);
		kfree(masks);
		return nullptr;
	}
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		cpumask_set_cpu(cpu, &node_to_cpumask[cpu_to_node(cpu)]);

	// A snapshot of the present CPUs: one hot-added meanwhile lands in
	// either pass, which is acceptable.
	cpumask npresmsk, nmsk;
	cpumask_copy(&npresmsk, cpu_present_mask);
	int nr_present = group_cpus_spread(0, numgrps, node_to_cpumask, &npresmsk, &nmsk, masks);
	int nr_others = -ENOMEM;
	if (nr_present >= 0) {
		unsigned int curgrp = (unsigned int)nr_present >= numgrps ? 0 : (unsigned int)nr_present;
		cpumask_andnot(&npresmsk, cpu_possible_mask, &npresmsk);
		nr_others = group_cpus_spread(curgrp, numgrps, node_to_cpumask, &npresmsk, &nmsk, masks);
	}
	if (nr_present >= 0 && nr_others >= 0)
		WARN_ON((unsigned int)(nr_present + nr_others) < numgrps);
	kfree(node_to_cpumask);
	if (nr_present < 0 || nr_others < 0) {
		kfree(masks);
		return nullptr;
	}
	return masks;
}
} // namespace vorix
