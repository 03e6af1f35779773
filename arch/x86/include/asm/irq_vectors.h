// Vector allocation: each interrupt line gets a vector on one target CPU
// from the vector matrix, moves to another CPU keeping its old vector
// alive until the interrupt has been seen on the new target, and CPUs
// join and leave the allocation space on hot-plug.
#pragma once
#include <vorix/cpumask.h>
#include <vorix/list.h>
#include <vorix/types.h>

namespace vorix {
struct irq_descriptor;
struct irq_data;
struct irqmatrix;

struct vector_data {
	u32 target_id, hw_vector; // what upper levels program into hardware
	u32 vector, prev_vector;  // 0: none
	u32 cpu, prev_cpu;
	u32 irq;
	list_head cleanup_link; // on prev_cpu's clean-up list
	bool moving, is_managed, can_reserve, has_reserved;
	irq_descriptor *desc;
	cpumask affinity;           // requested
	cpumask effective_affinity; // {cpu}
};

extern irqmatrix *vector_alloc_matrix;

void vector_lock_acquire();
void vector_lock_release();
// Creates the matrix (256 vectors, allocatable 0x20-0xeb) and marks the
// system vectors; the boot CPU joins.
[[nodiscard]] int vector_space_init();
void vector_assign_system_vectors();
void vector_reserve_legacy_pic();
void vector_assign_legacy(unsigned int line, bool replace);

void vector_data_init(vector_data *vd, unsigned int irq, irq_descriptor *desc);
// A legacy line that keeps its ISA vector on CPU 0.
void vector_setup_legacy(vector_data *vd, unsigned int line);
void vector_reserve_line(vector_data *vd);
[[nodiscard]] int vector_reserve_managed(vector_data *vd);
[[nodiscard]] int vector_activate(vector_data *vd, bool reserve, bool managed_shutdown);
void vector_deactivate(vector_data *vd);
void vector_free(vector_data *vd);
[[nodiscard]] int vector_set_affinity(vector_data *vd, const cpumask *dest);
// The interrupt was handled on the calling CPU: a move to it is complete.
void vector_complete_move(vector_data *vd);
void vector_force_complete_move(vector_data *vd);
// The clean-up timer's work on `cpu` (the calling CPU).
void vector_cleanup_run();
void vector_cpu_online(unsigned int cpu);
void vector_cpu_offline(unsigned int cpu);
[[nodiscard]] int vector_cpu_can_unplug();
// Arms the clean-up on `cpu` one tick from now (the timer glue).
void vector_cleanup_arm(unsigned int cpu);
// Legacy lines and the descriptors that serve them (filled at start-up).
extern irq_descriptor *(*vector_legacy_desc)(unsigned int line);
} // namespace vorix
