// The debug check behind smp_processor_id, this_cpu_ptr and the
// __this_cpu_* operations: their answer is only good while the caller
// cannot be moved to another CPU.
#include <vorix/bug.h>
#include <vorix/irqflags.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/reboot.h>

namespace vorix {
void check_preemption_disabled(const char *what1, const char *what2)
{
	if (preempt_count() || irqs_disabled())
		return;
	// Until the scheduler runs nothing preempts or migrates; an oops may
	// come from anywhere and must not report itself again.
	if (system_state < SYSTEM_SCHEDULING || oops_in_progress)
		return;
	static bool reported;
	if (reported)
		return;
	reported = true;
	printk(KERN_ERR "BUG: %s%s() called from preemptible code on CPU %u\n", what1, what2,
	       raw_smp_processor_id());
	dump_stack();
}

unsigned int debug_smp_processor_id()
{
	check_preemption_disabled("smp_processor_id", "");
	return raw_smp_processor_id();
}
} // namespace vorix
