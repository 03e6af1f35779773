// Model-specific register access on another CPU or a set of CPUs, through
// cross-CPU calls: the request lives on the caller's stack and the
// function runs on the target CPU with interrupts disabled. A request for
// a CPU that is not online fails with the call's error and leaves zeroes
// in the outputs. The mask forms hold preemption off while they run and
// give each CPU its own entry of a per-CPU array.
#include <asm/msr.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/smp.h>
#include <vorix/string.h>

namespace vorix {
namespace {
struct msr_request {
	u32 reg;
	msr reg_val;
	msr *msrs;
	int err;
	volatile bool done;
};

struct msr_regs_request {
	u32 *regs;
	int err;
};

msr *request_slot(msr_request *rv)
{
	return rv->msrs ? per_cpu_ptr(rv->msrs, smp_processor_id()) : &rv->reg_val;
}

void __rdmsr_on_cpu(void *info)
{
	msr_request *rv = static_cast<msr_request *>(info);
	msr *m = request_slot(rv);
	rdmsr(rv->reg, m->l, m->h);
}

void __wrmsr_on_cpu(void *info)
{
	msr_request *rv = static_cast<msr_request *>(info);
	msr *m = request_slot(rv);
	wrmsr(rv->reg, m->l, m->h);
}

void __rdmsr_safe_on_cpu(void *info)
{
	msr_request *rv = static_cast<msr_request *>(info);
	rv->err = rdmsr_safe(rv->reg, &rv->reg_val.l, &rv->reg_val.h);
	rv->done = true;
}

void __wrmsr_safe_on_cpu(void *info)
{
	msr_request *rv = static_cast<msr_request *>(info);
	rv->err = wrmsr_safe(rv->reg, rv->reg_val.l, rv->reg_val.h);
}

void __rdmsr_safe_regs_on_cpu(void *info)
{
	msr_regs_request *rv = static_cast<msr_regs_request *>(info);
	rv->err = rdmsr_safe_regs(rv->regs);
}

void __wrmsr_safe_regs_on_cpu(void *info)
{
	msr_regs_request *rv = static_cast<msr_regs_request *>(info);
	rv->err = wrmsr_safe_regs(rv->regs);
}

void on_cpus(const cpumask *mask, u32 reg, msr *msrs, smp_call_func_t func)
{
	msr_request rv = {};
	rv.reg = reg;
	rv.msrs = msrs;
	preempt_disable();
	if (cpumask_test_cpu(smp_processor_id(), mask))
		func(&rv);
	smp_call_function_many(mask, func, &rv, true);
	preempt_enable();
}

void __wbinvd(void *) { asm volatile("wbinvd" ::: "memory"); }
} // namespace

int rdmsr_on_cpu(unsigned int cpu, u32 reg, u32 *l, u32 *h)
{
	msr_request rv = {};
	rv.reg = reg;
	int err = smp_call_function_single(cpu, __rdmsr_on_cpu, &rv, 1);
	*l = rv.reg_val.l;
	*h = rv.reg_val.h;
	return err;
}

int rdmsrl_on_cpu(unsigned int cpu, u32 reg, u64 *q)
{
	u32 l, h;
	int err = rdmsr_on_cpu(cpu, reg, &l, &h);
	*q = (u64)h << 32 | l;
	return err;
}

int wrmsr_on_cpu(unsigned int cpu, u32 reg, u32 l, u32 h)
{
	msr_request rv = {};
	rv.reg = reg;
	rv.reg_val = { l, h };
	return smp_call_function_single(cpu, __wrmsr_on_cpu, &rv, 1);
}

int wrmsrl_on_cpu(unsigned int cpu, u32 reg, u64 q) { return wrmsr_on_cpu(cpu, reg, (u32)q, (u32)(q >> 32)); }

// The read is queued without waiting in the call itself; the caller then
// waits for the function to report. Until the scheduler exists there is
// nobody to yield to, so the wait is a spin on the completion flag.
int rdmsr_safe_on_cpu(unsigned int cpu, u32 reg, u32 *l, u32 *h)
{
	msr_request rv = {};
	rv.reg = reg;
	call_single_data csd = { __rdmsr_safe_on_cpu, &rv, 0 };
	int err = smp_call_function_single_async(cpu, &csd);
	if (!err) {
		while (!rv.done)
			asm volatile("pause" ::: "memory");
		err = rv.err;
	}
	*l = rv.reg_val.l;
	*h = rv.reg_val.h;
	return err;
}

int rdmsrl_safe_on_cpu(unsigned int cpu, u32 reg, u64 *q)
{
	u32 l, h;
	int err = rdmsr_safe_on_cpu(cpu, reg, &l, &h);
	*q = (u64)h << 32 | l;
	return err;
}

int wrmsr_safe_on_cpu(unsigned int cpu, u32 reg, u32 l, u32 h)
{
	msr_request rv = {};
	rv.reg = reg;
	rv.reg_val = { l, h };
	int err = smp_call_function_single(cpu, __wrmsr_safe_on_cpu, &rv, 1);
	return err ? err : rv.err;
}

int wrmsrl_safe_on_cpu(unsigned int cpu, u32 reg, u64 q)
{
	return wrmsr_safe_on_cpu(cpu, reg, (u32)q, (u32)(q >> 32));
}

int rdmsr_safe_regs_on_cpu(unsigned int cpu, u32 regs[8])
{
	msr_regs_request rv = { regs, -EIO };
	int err = smp_call_function_single(cpu, __rdmsr_safe_regs_on_cpu, &rv, 1);
	return err ? err : rv.err;
}

int wrmsr_safe_regs_on_cpu(unsigned int cpu, u32 regs[8])
{
	msr_regs_request rv = { regs, -EIO };
	int err = smp_call_function_single(cpu, __wrmsr_safe_regs_on_cpu, &rv, 1);
	return err ? err : rv.err;
}

void rdmsr_on_cpus(const cpumask *mask, u32 reg, msr *msrs) { on_cpus(mask, reg, msrs, __rdmsr_on_cpu); }
void wrmsr_on_cpus(const cpumask *mask, u32 reg, msr *msrs) { on_cpus(mask, reg, msrs, __wrmsr_on_cpu); }

msr *msrs_alloc()
{
	msr *msrs = static_cast<msr *>(__alloc_percpu(sizeof(msr), alignof(msr)));
	if (!msrs)
		printk(KERN_WARNING "%s: error allocating msrs\n", "msrs_alloc");
	return msrs;
}

void msrs_free(msr *msrs) { free_percpu(msrs); }

void wbinvd_on_cpu(unsigned int cpu) { smp_call_function_single(cpu, __wbinvd, nullptr, 1); }
void wbinvd_on_all_cpus() { on_each_cpu(__wbinvd, nullptr, 1); }
} // namespace vorix
