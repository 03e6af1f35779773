/* Linked as vmvorix is: virtual 0xC1000000, physical 0x1000000. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(phys_entry)
SECTIONS
{
	. = 0xC1000000;
	.text : AT(ADDR(.text) - 0xC0000000) { _text = .; *(.text) _etext = .; }
	. = ALIGN(4096);
	.rodata : AT(ADDR(.rodata) - 0xC0000000) { *(.rodata) }
	. = ALIGN(4096);
	.data : AT(ADDR(.data) - 0xC0000000) { *(.data) }
	. = ALIGN(4096);
	.bss : AT(ADDR(.bss) - 0xC0000000) { __bss_start = .; *(.bss) }
	. = ALIGN(4096);
	_end = .;
	phys_entry = x86_boot_entry - 0xC0000000;
	/DISCARD/ : { *(.note*) }
}
