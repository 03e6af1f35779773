// The register frame saved on every entry to the kernel (17 words).
#pragma once
#include <stddef.h>

struct pt_regs {
	unsigned long bx;
	unsigned long cx;
	unsigned long dx;
	unsigned long si;
	unsigned long di;
	unsigned long bp;
	unsigned long ax;
	unsigned long ds;
	unsigned long es;
	unsigned long fs;
	unsigned long gs;
	unsigned long orig_ax;
	unsigned long ip;
	unsigned long cs;
	unsigned long flags;
	unsigned long sp;
	unsigned long ss;
};
static_assert(sizeof(pt_regs) == 17 * 4, "pt_regs");
static_assert(offsetof(pt_regs, ds) == 28 && offsetof(pt_regs, gs) == 40, "pt_regs segments");
static_assert(offsetof(pt_regs, orig_ax) == 44 && offsetof(pt_regs, cs) == 52, "pt_regs cs");
static_assert(offsetof(pt_regs, ss) == 64, "pt_regs ss");
