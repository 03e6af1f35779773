// The text of /proc/interrupts, one row per call: the header with row 0,
// a row per listed line with its per-CPU counts, chip, hardware number,
// flow name and handler names, and the architecture's own rows after the
// last line. (The /proc files themselves come with the /proc tree.)
//
// Counts are read without locking; the chip, domain and action part of a
// row is read under the line's lock.
#include "internals.h"
#include <asm/hw_irq.h>
#include <vorix/percpu.h>
#include <vorix/seq_file.h>

namespace vorix {
int irq_proc_prec = 3;

void irq_show_interrupts(seq_file *p, unsigned int i)
{
	unsigned int cpu;
	if (i > nr_irqs)
		return;
	if (i == nr_irqs) {
		x86_show_interrupts(p, irq_proc_prec);
		return;
	}
	if (i == 0) {
		int prec = 3;
		for (unsigned long limit = 1000; limit <= nr_irqs && prec < 10; limit *= 10)
			prec++;
		irq_proc_prec = prec;
		seq_printf(p, "%*s", prec + 8, "");
		for_each_online_cpu(cpu)
			seq_printf(p, "CPU%-8d", (int)cpu);
		seq_putc(p, '\n');
	}
	int prec = irq_proc_prec;
	rcu_read_lock();
	irq_descriptor *desc = irq_desc_lookup(i);
	if (!desc || (desc->settings & IRQ_NOT_LISTED)) {
		rcu_read_unlock();
		return;
	}
	unsigned int any = 0;
	if (desc->cpu_counts)
		for_each_online_cpu(cpu)
			any |= *per_cpu_ptr_array(desc->cpu_counts, cpu);
	if ((!desc->action || desc->action == &irq_chained_action) && !any) {
		rcu_read_unlock();
		return;
	}
	seq_printf(p, "%*d: ", prec, (int)i);
	for_each_online_cpu(cpu)
		seq_printf(p, "%10u ", desc->cpu_counts ? *per_cpu_ptr_array(desc->cpu_counts, cpu) : 0);

	unsigned long flags;
	spin_lock_irqsave(&desc->lock, flags);
	irq_chip *chip = desc->irq_data.chip;
	if (chip) {
		if (chip->show_chip)
			chip->show_chip(&desc->irq_data, p);
		else
			seq_printf(p, " %8s", chip->name ? chip->name : "-");
	} else {
		seq_printf(p, " %8s", "None");
	}
	if (desc->irq_data.domain)
		seq_printf(p, " %*lu", prec, desc->irq_data.hwirq);
	else
		seq_printf(p, " %*s", prec, "");
	if (desc->name)
		seq_printf(p, "-%-8s", desc->name);
	for (irq_action *action = desc->action; action; action = action->next)
		seq_printf(p, action == desc->action ? "  %s" : ", %s", action->name);
	seq_putc(p, '\n');
	spin_unlock_irqrestore(&desc->lock, flags);
	rcu_read_unlock();
}
} // namespace vorix
