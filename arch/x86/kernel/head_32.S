/*
 * The kernel's first code. The boot image jumps here with paging off, flat
 * segments and ESI holding the physical address of the boot-parameters
 * record. Until paging is on every address is the link address minus the
 * page offset (pa()). This file builds the first page tables, switches to
 * the kernel's descriptor table and calls the boot processor's start-up
 * routine; it also holds the early exception stubs that serve until the
 * real interrupt descriptor table is loaded.
 */
#include <asm/page.h>
#include <asm/segment.h>

#define pa(X) ((X) - __PAGE_OFFSET)
#define PDE_ATTR 0x63		/* present, writable, accessed, dirty */
#define PTE_ATTR 0x003		/* present, writable */
#define BP_CMD_LINE_PTR 0x228
#define BP_RAMDISK_IMAGE 0x218
#define BP_RAMDISK_SIZE 0x21c
#define CR0_STATE 0x50033	/* PE, MP, ET, NE, WP, AM */
#define X86_EFLAGS_ID 0x200000

	.section .head.text, "ax"
	.code32
	.globl x86_boot_entry
x86_boot_entry:
	cld
	lgdt pa(x86_boot_gdt_descr)
	movl $(__BOOT_DS), %eax
	movl %eax, %ds
	movl %eax, %es
	movl %eax, %fs
	movl %eax, %gs
	movl %eax, %ss
	movl pa(x86_initial_stack), %ecx
	leal -__PAGE_OFFSET(%ecx), %esp

	/* Clear the uninitialised data up to the early allocation area. */
	xorl %eax, %eax
	movl $pa(__bss_start), %edi
	movl $pa(__brk_base), %ecx
	subl %edi, %ecx
	shrl $2, %ecx
	rep stosl

	/* Keep the boot parameters and the command line. */
	movl $pa(boot_params), %edi
	movl $(4096 / 4), %ecx
	rep movsl
	movl pa(boot_params + BP_CMD_LINE_PTR), %esi
	andl %esi, %esi
	jz 1f
	movl $pa(boot_command_line), %edi
	movl $(2048 / 4), %ecx
	rep movsl
	/* A loader's line of 2048 bytes or more still ends inside the buffer. */
	movb $0, pa(boot_command_line + 2047)
1:
	call x86_early_page_tables

	/* The last directory slot always maps the fixed-mapping page table. */
	movl $pa(x86_fixmap_page_table + PDE_ATTR), %eax
	movl %eax, pa(x86_initial_page_dir + 1023 * 4)

	/* Common part. */
	movl $(CR0_STATE), %eax
	movl %eax, %cr0
	pushl $0
	popfl

	movl $-1, pa(x86_cpuid_level)
	pushfl
	popl %eax
	movl %eax, %ecx
	xorl $(X86_EFLAGS_ID), %eax
	pushl %eax
	popfl
	pushfl
	popl %eax
	xorl %ecx, %eax
	testl $(X86_EFLAGS_ID), %eax
	jz 2f				/* no CPUID, no CR4 */
	xorl %eax, %eax
	cpuid
	movl %eax, pa(x86_cpuid_level)
	movl $1, %eax
	cpuid
	andl $~1, %edx			/* any feature besides the FPU? */
	jz 2f
	movl pa(x86_cr4_boot), %eax
	movl %eax, %cr4
2:
	movl $pa(x86_initial_page_dir), %eax
	movl %eax, %cr3
	movl $(CR0_STATE | 0x80000000), %eax
	movl %eax, %cr0
	ljmp $(__BOOT_CS), $3f
3:
	addl $(__PAGE_OFFSET), %esp

	movl %cr0, %eax
	andl $0x80000011, %eax		/* keep PG, ET, PE */
	orl $0x50022, %eax		/* MP, NE, WP, AM */
	movl %eax, %cr0

	lgdt x86_gdt_descr
	ljmp $(__KERNEL_CS), $4f
4:
	movl $(__KERNEL_DS), %eax
	movl %eax, %ss
	movl $(__USER_DS), %eax
	movl %eax, %ds
	movl %eax, %es
	movl $(__KERNEL_PERCPU), %eax
	movl %eax, %fs
	xorl %eax, %eax
	movl %eax, %gs
	lldt %ax

	xorl %ebp, %ebp			/* the stack walk ends here */
	call *x86_initial_code
5:	jmp 5b

/*
 * Early page tables, paging off. Each table maps 4 MiB both at its
 * identity address and at the page offset; tables are taken from the
 * early allocation area until the image, the early area and 1 MiB beyond
 * are covered. The initial RAM disk, when there is one, gets temporary
 * slots after that so that early code can read it.
 */
x86_early_page_tables:
	movl $pa(__brk_base), %edi		/* next early page */
	movl $pa(x86_initial_page_dir), %edx	/* next directory slot */
	movl $(PTE_ATTR), %eax			/* frame 0 */
	movl $(pa(__brk_limit) + 0x100000 + PTE_ATTR), %ebp
	call 10f
	movl %eax, %ebx
	shrl $12, %ebx
	movl %ebx, pa(x86_max_pfn_mapped)

	movl pa(boot_params + BP_RAMDISK_SIZE), %ecx
	movl pa(boot_params + BP_RAMDISK_IMAGE), %esi
	testl %ecx, %ecx
	jz 6f
	testl %esi, %esi
	jz 6f
	movl %edx, pa(x86_initrd_slot_start)
	movl %eax, %ebx
	andl $PAGE_MASK, %ebx
	addl $(__PAGE_OFFSET), %ebx
	movl %esi, %eax
	andl $0xfff, %eax
	addl %eax, %ebx
	movl %ebx, pa(x86_initrd_early_start)
	leal (%esi, %ecx), %ebp			/* map until image + size */
	addl $(PTE_ATTR), %ebp
	movl %esi, %eax
	andl $PAGE_MASK, %eax
	orl $(PTE_ATTR), %eax
	call 10f
	movl %edx, pa(x86_initrd_slot_end)
6:
	leal (__PAGE_OFFSET)(%edi), %eax
	movl %eax, x86_early_alloc_end - __PAGE_OFFSET
	ret

	/* Map frames from EAX (with attributes) while below EBP. */
10:	cmpl %ebp, %eax
	jae 12f
	leal PDE_ATTR(%edi), %ecx
	movl %ecx, (%edx)
	movl %ecx, 0xc00(%edx)
	addl $4, %edx
	movl $1024, %ecx
11:	stosl
	addl $0x1000, %eax
	loop 11b
	jmp 10b
12:	ret

/* Early exception stubs: 9 bytes each, vectors 0-31. */
	.text
	.p2align 4
	.globl x86_early_exception_stubs
x86_early_exception_stubs:
	i = 0
	.rept NUM_EXCEPTION_VECTORS
	.if ((EXCEPTION_ERRCODE_MASK >> i) & 1) == 0
	pushl $0
	.endif
	pushl $i
	jmp x86_early_exception_common
	.fill x86_early_exception_stubs + (i + 1) * EARLY_IDT_HANDLER_SIZE - ., 1, 0xcc
	i = i + 1
	.endr

x86_early_exception_common:
	/* Stack: vector, error code, ip, cs, flags. */
	incl x86_early_recursion_count
	cld
	pushl %fs
	pushl %es
	pushl %ds
	pushl %eax
	pushl %ebp
	pushl %edi
	pushl %esi
	pushl %edx
	pushl %ecx
	pushl %ebx
	movl $(__KERNEL_DS), %eax
	movl %eax, %ds
	movl %eax, %es
	movl 40(%esp), %edx		/* the vector sits in the gs slot */
	movl %gs, %eax
	movl %eax, 40(%esp)
	movl %esp, %eax
	call x86_early_fixup
	popl %ebx
	popl %ecx
	popl %edx
	popl %esi
	popl %edi
	popl %ebp
	popl %eax
	popl %ds
	popl %es
	popl %fs
	popl %gs
	decl x86_early_recursion_count
	addl $4, %esp			/* error code */
	iret

	.globl x86_early_unknown_irq
x86_early_unknown_irq:
	cld
	pushl %eax
	pushl %ecx
	pushl %edx
	pushl %es
	pushl %ds
	movl $(__KERNEL_DS), %eax
	movl %eax, %ds
	movl %eax, %es
	cmpl $2, x86_early_recursion_count
	je 1f
	incl x86_early_recursion_count
	movl 20(%esp), %eax		/* ip */
	movl 24(%esp), %edx		/* cs */
	movl 28(%esp), %ecx		/* flags */
	call x86_early_unknown_irq_report
	popl %ds
	popl %es
	popl %edx
	popl %ecx
	popl %eax
	iret
1:	hlt
	jmp 1b

	.globl x86_trampoline_pgtable_load
x86_trampoline_pgtable_load:
	movl $pa(x86_initial_page_dir), %eax
	movl %eax, %cr3
	movl %cr4, %eax
	testl $0x80, %eax		/* PGE: toggling it flushes global entries */
	jz 1f
	movl %eax, %ecx
	andl $~0x80, %ecx
	movl %ecx, %cr4
	movl %eax, %cr4
1:	ret

	.data
	.p2align 3
x86_boot_gdt_descr:
	.word 0x1f
	.long pa(x86_boot_gdt)
	.p2align 3
	.globl x86_boot_gdt
x86_boot_gdt:
	.quad 0
	.quad 0
	.quad 0x00cf9a000000ffff	/* 0x10: flat code */
	.quad 0x00cf92000000ffff	/* 0x18: flat data */

	/*
	 * CPU 0's descriptor table: kernel and user flat segments, the
	 * ESPFIX and per-CPU segments (flat until the per-CPU area exists).
	 */
	.globl x86_gdt_descr
x86_gdt_descr:
	.word GDT_ENTRIES * 8 - 1
	.long x86_cpu0_gdt

	.globl x86_early_recursion_count
x86_early_recursion_count:
	.long 0
	.globl x86_cr4_boot
x86_cr4_boot:
	.long 0
	.globl x86_initial_code
x86_initial_code:
	.long x86_boot_start
	.globl x86_initial_stack
x86_initial_stack:
	.long init_thread_stack + THREAD_SIZE

	.section .data..page_aligned, "aw"
	.p2align 12
	.globl x86_cpu0_gdt
x86_cpu0_gdt:
	.fill GDT_ENTRY_KERNEL_CS, 8, 0
	.quad 0x00cf9a000000ffff	/* 0x60: kernel code */
	.quad 0x00cf92000000ffff	/* 0x68: kernel data */
	.quad 0x00cffa000000ffff	/* 0x73: user code */
	.quad 0x00cff2000000ffff	/* 0x7b: user data */
	.fill GDT_ENTRY_ESPFIX_SS - GDT_ENTRY_DEFAULT_USER_DS - 1, 8, 0
	.quad 0x00cf92000000ffff	/* 0xd0: ESPFIX stack */
	.quad 0x00cf92000000ffff	/* 0xd8: per-CPU data */
	.fill GDT_ENTRIES - GDT_ENTRY_PERCPU - 1, 8, 0

	.section .bss..page_aligned, "aw", @nobits
	.p2align 12
	.globl x86_initial_page_dir
x86_initial_page_dir:
	.fill 1024, 4, 0
	.globl x86_fixmap_page_table
x86_fixmap_page_table:
	.fill 1024, 4, 0
	.p2align 13			/* stacks are aligned to their size */
	.globl init_thread_stack
init_thread_stack:
	.fill THREAD_SIZE, 1, 0

	.section .note.GNU-stack, "", @progbits
