// Stack traces: arrays of return addresses, their printing and trimming.
#pragma once
#include <stddef.h>
#include <vorix/types.h>

namespace vorix {
// Prints each entry as a line of its own, indented by spaces + 1 columns.
void stack_trace_print(const unsigned long *entries, unsigned int nr_entries, int spaces);
// Formats the same lines into buf; returns the length of the lines formatted
// (the first line that does not fit whole is counted in full and ends it).
int stack_trace_snprint(char *buf, size_t size, const unsigned long *entries, unsigned int nr_entries, int spaces);
// The number of entries up to and including the first interrupt-entry frame.
unsigned int filter_irq_stacks(unsigned long *entries, unsigned int nr_entries);
} // namespace vorix
