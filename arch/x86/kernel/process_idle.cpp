// Context tracking for RCU and the architecture's idle routines.
//
// ct_state_record.state: bits 0-1 the context (0 kernel, 1 idle), the rest
// a counter that moves by 4 at every change of "RCU watching"; RCU watches
// this CPU exactly when bit 2 is set. `nesting` is 1 while the CPU runs
// kernel code and 0 while idle; `irq_nesting` is 0x40000000 outside idle,
// and counts interrupts (1 for the one that woke RCU up, 2 per nested
// one) while idle. Only the local CPU writes the record, with interrupts
// off or from an NMI; `state` changes atomically because others read it.
//
// The idle routine (halt or MWAIT) is chosen once at start-up, or by
// "idle=".
#include <asm/cpufeature.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/string.h>

namespace vorix {
void cpu_idle_force_poll_ctrl(bool enable);
extern int cpu_idle_force_poll_count;

struct ct_state_record {
	int state;
	int nesting;
	int irq_nesting;
};

constexpr int CT_RCU_WATCHING = 4;
constexpr int CT_IRQ_OUTSIDE_IDLE = 0x40000000;

DEFINE_PER_CPU(ct_state_record, ct_state) = { CT_RCU_WATCHING, 1, CT_IRQ_OUTSIDE_IDLE };

namespace {
ct_state_record *ct() { return raw_cpu_ptr(&ct_state); }
int ct_add(ct_state_record *c, int v) { return __atomic_add_fetch(&c->state, v, __ATOMIC_SEQ_CST); }
} // namespace

bool ct_rcu_watching() { return __atomic_load_n(&ct()->state, __ATOMIC_RELAXED) & CT_RCU_WATCHING; }
int ct_state_get(unsigned int cpu) { return __atomic_load_n(&per_cpu(ct_state, cpu).state, __ATOMIC_RELAXED); }

void ct_idle_enter()
{
	WARN_ON_ONCE(!irqs_disabled());
	ct_state_record *c = ct();
	WARN_ON_ONCE(c->irq_nesting != CT_IRQ_OUTSIDE_IDLE);
	c->irq_nesting = 0;
	if (c->nesting != 1) {
		c->nesting--;
		return;
	}
	c->nesting = 0;
	ct_add(c, 5);
}

void ct_idle_exit()
{
	unsigned long flags;
	local_irq_save(flags);
	ct_state_record *c = ct();
	if (c->nesting) {
		c->nesting++;
	} else {
		ct_add(c, 3);
		c->nesting = 1;
		WARN_ON_ONCE(c->irq_nesting != 0);
		c->irq_nesting = CT_IRQ_OUTSIDE_IDLE;
	}
	local_irq_restore(flags);
}

void ct_nmi_begin()
{
	ct_state_record *c = ct();
	WARN_ON_ONCE(c->irq_nesting < 0);
	int incby = 2;
	if (!(__atomic_load_n(&c->state, __ATOMIC_RELAXED) & CT_RCU_WATCHING)) {
		ct_add(c, 4);
		incby = 1;
	}
	WRITE_ONCE(c->irq_nesting, c->irq_nesting + incby);
}

void ct_nmi_end()
{
	ct_state_record *c = ct();
	WARN_ON_ONCE(c->irq_nesting <= 0);
	WARN_ON_ONCE(!(__atomic_load_n(&c->state, __ATOMIC_RELAXED) & CT_RCU_WATCHING));
	if (c->irq_nesting != 1) {
		WRITE_ONCE(c->irq_nesting, c->irq_nesting - 2);
		return;
	}
	// The exit of the interrupt that woke RCU up from idle.
	WRITE_ONCE(c->irq_nesting, 0);
	ct_add(c, 4);
}

void ct_interrupt_enter() { ct_nmi_begin(); }
void ct_interrupt_exit() { ct_nmi_end(); }

/* ---- Idle routines ---- */

namespace {
enum { IDLE_NO_OVERRIDE, IDLE_HALT, IDLE_NOMWAIT, IDLE_POLL };
int idle_override;
void (*x86_idle_routine)();

bool prefer_mwait()
{
	if (idle_override == IDLE_NOMWAIT || !boot_cpu_has(X86_FEATURE_MWAIT) || boot_cpu_has_bug(X86_BUG_MONITOR))
		return false;
	if (cpuid_eax(0) < 5)
		return true;
	u32 a, b, c, d;
	cpuid_count(5, 0, &a, &b, &c, &d);
	return !(c & 1) || (d & 0xf0);
}
} // namespace

void x86_halt_idle()
{
	asm volatile("sti; hlt" ::: "memory");
	local_irq_disable();
}

void x86_mwait_idle()
{
	task_struct *tsk = current;
	if (need_resched())
		return;
	set_tsk_thread_flag(tsk, TIF_POLLING_NRFLAG);
	if (!need_resched()) {
		if (boot_cpu_has_bug(X86_BUG_CLFLUSH_MONITOR))
			asm volatile("clflush %0" : "+m"(tsk->thread_flags));
		asm volatile("monitor" ::"a"(&tsk->thread_flags), "c"(0), "d"(0));
		if (!need_resched()) {
			asm volatile("sti; mwait" ::"a"(0), "c"(0) : "memory");
			local_irq_disable();
		}
	}
	clear_tsk_thread_flag(tsk, TIF_POLLING_NRFLAG);
}

void arch_cpu_idle() { (x86_idle_routine ? x86_idle_routine : x86_halt_idle)(); }

void x86_select_idle_routine()
{
	if (idle_override == IDLE_POLL && smp_num_siblings > 1)
		WARN_ONCE(1, "process: WARNING: polling idle and HT enabled, performance may degrade\n");
	if (x86_idle_routine || idle_override == IDLE_POLL)
		return;
	if (prefer_mwait()) {
		printk(KERN_INFO "process: using mwait in idle threads\n");
		x86_idle_routine = x86_mwait_idle;
	} else {
		x86_idle_routine = x86_halt_idle;
	}
}

namespace {
int x86_idle_parameter(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "poll")) {
		printk(KERN_INFO "process: using polling idle threads\n");
		idle_override = IDLE_POLL;
		cpu_idle_force_poll_ctrl(true);
	} else if (!strcmp(str, "halt")) {
		x86_idle_routine = x86_halt_idle;
		idle_override = IDLE_HALT;
	} else if (!strcmp(str, "nomwait")) {
		idle_override = IDLE_NOMWAIT;
	} else {
		return -1;
	}
	return 0;
}
early_param("idle", x86_idle_parameter);
} // namespace

// Both run with interrupts off and return with them on.
int idle_poll_loop()
{
	ct_idle_enter();
	local_irq_enable();
	while (!need_resched() && READ_ONCE(cpu_idle_force_poll_count))
		cpu_relax();
	local_irq_disable();
	ct_idle_exit();
	local_irq_enable();
	return 1;
}

void idle_default_call()
{
	clear_tsk_thread_flag(current, TIF_POLLING_NRFLAG);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (!need_resched()) {
		ct_idle_enter();
		arch_cpu_idle();
		ct_idle_exit();
	}
	local_irq_enable();
}

[[noreturn]] void x86_cpu_stop_and_halt()
{
	local_irq_disable();
	cpumask_clear_cpu(raw_smp_processor_id(), &__cpu_online_mask);
	for (;;)
		asm volatile("hlt");
}
} // namespace vorix
