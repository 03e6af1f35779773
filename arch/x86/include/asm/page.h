// Address-space constants of the kernel image.
#pragma once

#ifdef __ASSEMBLY__
#define _AC(x, suffix) x
#else
#define _AC(x, suffix) x##suffix
#endif

#define PAGE_SHIFT 12
#define PAGE_SIZE (_AC(1, UL) << PAGE_SHIFT)
#define PAGE_MASK (~(PAGE_SIZE - 1))
#define __PAGE_OFFSET 0xC0000000
#define LOAD_PHYSICAL_ADDR 0x1000000
#define __START_KERNEL (__PAGE_OFFSET + LOAD_PHYSICAL_ADDR)
#define THREAD_SIZE 8192

// Early allocation area after the image's bss: early page tables, one per
// 4 MiB mapped, for the image, 1 MiB beyond it and a temporary mapping of
// the initial RAM disk.
#define EARLY_ALLOC_SIZE (128 * PAGE_SIZE)

#ifndef __ASSEMBLY__
#define __pa(x) ((unsigned long)(x) - __PAGE_OFFSET)
#define __va(x) ((void *)((unsigned long)(x) + __PAGE_OFFSET))
// Where the kernel's half of every address space starts; user space is
// every address below it.
#define PAGE_OFFSET ((unsigned long)__PAGE_OFFSET)
#define TASK_SIZE PAGE_OFFSET
#endif
