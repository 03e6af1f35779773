// Descriptor-table layout and segment selectors.
#pragma once

#define GDT_ENTRIES 32
#define GDT_ENTRY_KERNEL_CS 12
#define GDT_ENTRY_KERNEL_DS 13
#define GDT_ENTRY_DEFAULT_USER_CS 14
#define GDT_ENTRY_DEFAULT_USER_DS 15
#define GDT_ENTRY_TSS 16
#define GDT_ENTRY_ESPFIX_SS 26
#define GDT_ENTRY_PERCPU 27
#define GDT_ENTRY_DOUBLEFAULT_TSS 31

#define __KERNEL_CS 0x60
#define __KERNEL_DS 0x68
#define __USER_CS 0x73
#define __USER_DS 0x7b
#define __ESPFIX_SS 0xd0
#define __KERNEL_PERCPU 0xd8
#define __DOUBLEFAULT_TSS 0xf8

// The start-up table: flat code and data.
#define __BOOT_CS 0x10
#define __BOOT_DS 0x18

// Vectors whose exception pushes an error code.
#define EXCEPTION_ERRCODE_MASK 0x20227d00
#define NUM_EXCEPTION_VECTORS 32
#define EARLY_IDT_HANDLER_SIZE 9
