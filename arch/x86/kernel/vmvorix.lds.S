/*
 * Layout of vmvorix: linked at 0xC1000000, loaded at physical 0x1000000.
 * One loadable segment holds text, read-only data, start-up code and data;
 * the kernel clears its own bss and uses the early allocation area (brk)
 * that follows it for the first page tables. The symbol table comes last
 * before the bss so that filling it in does not move any function.
 */
#include <asm/page.h>

OUTPUT_FORMAT("elf32-i386", "elf32-i386", "elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(phys_x86_boot_entry)

PHDRS {
	text PT_LOAD FLAGS(7);
	note PT_NOTE FLAGS(4);
}

SECTIONS
{
	. = __START_KERNEL;
	phys_x86_boot_entry = x86_boot_entry - __PAGE_OFFSET;

	.text : AT(ADDR(.text) - __PAGE_OFFSET) {
		_text = .;
		KEEP(*(.head.text))
		*(.text.hot .text.hot.*)
		*(.text .text.*)
		*(.fixup)
		_etext = .;
	} :text

	. = ALIGN(PAGE_SIZE);
	.rodata : AT(ADDR(.rodata) - __PAGE_OFFSET) {
		__start_rodata = .;
		*(.rodata .rodata.*)
		. = ALIGN(4);
		__start___ex_table = .;
		KEEP(*(__ex_table))
		__stop___ex_table = .;
		__start___bug_table = .;
		KEEP(*(__bug_table))
		__stop___bug_table = .;
		__end_rodata = .;
	} :text

	.notes : AT(ADDR(.notes) - __PAGE_OFFSET) {
		__start_notes = .;
		KEEP(*(.note.*))
		__stop_notes = .;
	} :text :note

	. = ALIGN(PAGE_SIZE);
	.init.text : AT(ADDR(.init.text) - __PAGE_OFFSET) {
		__init_begin = .;
		_sinittext = .;
		*(.init.text .init.text.*)
		_einittext = .;
	} :text

	.init.data : AT(ADDR(.init.data) - __PAGE_OFFSET) {
		*(.init.data .init.data.*)
		. = ALIGN(16);
		__setup_start = .;
		KEEP(*(.init.setup))
		__setup_end = .;
		__initcall_start = .;
		KEEP(*(.initcallearly.init))
		__initcall0_start = .;
		KEEP(*(.initcall0.init))
		__initcall1_start = .;
		KEEP(*(.initcall1.init))
		__initcall2_start = .;
		KEEP(*(.initcall2.init))
		__initcall3_start = .;
		KEEP(*(.initcall3.init))
		__initcall4_start = .;
		KEEP(*(.initcall4.init))
		__initcall5_start = .;
		KEEP(*(.initcall5.init))
		__initcall6_start = .;
		KEEP(*(.initcall6.init))
		__initcall7_start = .;
		KEEP(*(.initcall7.init))
		__initcall_end = .;
		__ktest_suites_start = .;
		KEEP(*(SORT(.ktest.suite.*)))
		__ktest_suites_end = .;
		. = ALIGN(PAGE_SIZE);
		__init_end = .;
	} :text

	.data : AT(ADDR(.data) - __PAGE_OFFSET) {
		_sdata = .;
		*(.data..page_aligned)
		*(.data .data.*)
		_edata = .;
	} :text

	.kallsyms : AT(ADDR(.kallsyms) - __PAGE_OFFSET) {
		KEEP(*(.kallsyms))
	} :text

	. = ALIGN(PAGE_SIZE);
	.bss : AT(ADDR(.bss) - __PAGE_OFFSET) {
		__bss_start = .;
		*(.bss..page_aligned)
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(PAGE_SIZE);
		__bss_stop = .;
	} :text

	.brk (NOLOAD) : AT(ADDR(.brk) - __PAGE_OFFSET) {
		__brk_base = .;
		. += EARLY_ALLOC_SIZE;
		__brk_limit = .;
	} :text
	_end = .;

	/DISCARD/ : {
		*(.eh_frame) *(.comment) *(.note.GNU-stack) *(.gnu.build.attributes)
	}
}

ASSERT(x86_boot_entry == __START_KERNEL, "the boot entry must be the image's first byte")
