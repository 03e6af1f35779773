/*
 * The protected-mode part of bootimage, linked position-independent at 0:
 * boot_entry32 first (the boot protocol starts it at its first byte), the
 * payload, code and read-only data, then the data (descriptor table first),
 * the image's own position relocations, and the bss (stack, globals, heap).
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(boot_entry32)

SECTIONS
{
	. = 0;
	.head.text : { _head = .; KEEP(*(.head.text)) }
	.rodata..compressed : { KEEP(*(.rodata..compressed)) }
	.text : { *(.text .text.*) }
	.rodata : { KEEP(*(.rodata.kernel_info)) *(.rodata .rodata.*) }
	.dynsym : { *(.dynsym) }
	.dynstr : { *(.dynstr) }
	.hash : { *(.hash) }
	.gnu.hash : { *(.gnu.hash) }
	.data.rel.ro : { *(.data.rel.ro .data.rel.ro.*) }
	.dynamic : { *(.dynamic) }
	.got : { *(.got) }
	.got.plt : { *(.got.plt) }
	. = ALIGN(8);
	.data : { *(.data.gdt) *(.data .data.*) }
	.rel.dyn : { __rel_dyn_start = .; *(.rel.*) __rel_dyn_end = .; }
	. = ALIGN(16);
	_edata = .;
	.bss : {
		_bss = .;
		*(.bss.boot_stack)
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(16);
		*(.boot_heap)
		. = ALIGN(16);
		_ebss = .;
	}
	_end = .;

	/DISCARD/ : { *(.eh_frame*) *(.note*) *(.comment) *(.interp) *(.plt*) }
}

ASSERT(_head == 0, "boot_entry32 must be the first byte")
ASSERT(_bss % 4 == 0 && _ebss % 4 == 0, "copied and cleared in 4-byte units")
ASSERT(SIZEOF(.rel.dyn) % 8 == 0, "relocation records")
