/*
 * The set-up segment: boot sector at 0, header at 0x1f1, entry at 0x200,
 * the code and data, the signature, then the zero-initialised data (not in
 * the file) and, behind _end, the heap.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
	. = 0;
	.bstext : { *(.bstext) }
	.bsdata : { *(.bsdata) }

	. = 0x1ef;
	.header : { *(.header) }
	.entrytext : { *(.entrytext) }
	.inittext : { *(.inittext) }
	__end_init = .;

	.text : { *(.text .text.*) }
	.text32 : { *(.text32) }

	. = ALIGN(16);
	.rodata : { *(.rodata .rodata.*) *(.data.rel.ro .data.rel.ro.*) }
	. = ALIGN(16);
	.data : { *(.data .data.*) }
	.init_array : { *(.init_array .init_array.* .ctors .ctors.*) }

	.signature : {
		setup_sig = .;
		LONG(0x5a5aaa55)
	}

	. = ALIGN(16);
	.bss : {
		__bss_start = .;
		*(.dynbss) *(.bss .bss.*) *(COMMON)
		. = ALIGN(16);
	}
	_end = .;

	/DISCARD/ : { *(.note*) *(.comment) *(.eh_frame*) *(.debug*) }

	ASSERT(hdr == 0x1f1, "the set-up header is not at 0x1f1")
	ASSERT(_start == 0x200, "the set-up entry is not at 0x200")
	ASSERT(hdr_end == 0x26c, "the set-up header has the wrong size")
	ASSERT(SIZEOF(.init_array) == 0, "the set-up cannot run constructors")
	/* Old loaders load only four set-up sectors: what reports a truncated
	   set-up must lie in them. */
	ASSERT(__end_init <= 5 * 512, "the set-up's entry code is too large")
	ASSERT(_end + 0x400 <= 0x8000, "the set-up is too large")
}
