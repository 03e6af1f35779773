// The boot-parameters record ("zero page") and the boot-protocol header.
//
// Shared by the real-mode set-up, the decompressor, the kernel's start-up
// code, the image builder and the host tests, so it uses only <stdint.h>
// types and no namespace. Every field is little-endian; the layout is an
// ABI and each offset is checked below.
#pragma once
#include <stdint.h>
#include <stddef.h>

#define BOOT_PARAMS_SIZE 4096
#define SETUP_HEADER_OFFSET 0x1f1
#define SETUP_HEADER_SIZE 0x7b
#define COMMAND_LINE_SIZE 2048
#define E820_MAX_ENTRIES_ZEROPAGE 128

// setup_header.header, "HdrS"
#define HDRS_MAGIC 0x53726448
#define BOOT_PROTOCOL_VERSION 0x020f
#define BOOT_FLAG_MAGIC 0xaa55
#define SETUP_SIGNATURE 0x5a5aaa55

// loadflags
#define LOADED_HIGH (1 << 0)
#define KASLR_FLAG (1 << 1)
#define QUIET_FLAG (1 << 5)
#define KEEP_SEGMENTS (1 << 6)
#define CAN_USE_HEAP (1 << 7)

// xloadflags
#define XLF_EFI_HANDOVER_32 (1 << 2)
#define XLF_MEM_ENCRYPTION (1 << 7)

// setup_data types
#define SETUP_NONE 0
#define SETUP_E820_EXT 1
#define SETUP_DTB 2
#define SETUP_PCI 3
#define SETUP_EFI 4
#define SETUP_RNG_SEED 9
#define SETUP_INDIRECT (1u << 31)
#define SETUP_TYPE_MAX (SETUP_INDIRECT | SETUP_RNG_SEED)

// e820 entry types
#define E820_TYPE_RAM 1
#define E820_TYPE_RESERVED 2
#define E820_TYPE_ACPI 3
#define E820_TYPE_NVS 4
#define E820_TYPE_UNUSABLE 5
#define E820_TYPE_PMEM 7

#define EFI32_LOADER_SIGNATURE "EL32"
#define EFI64_LOADER_SIGNATURE "EL64"

#define VIDEO_TYPE_EFI 0x70

struct __attribute__((packed)) screen_info {
	uint8_t orig_x;			/* 0x00 */
	uint8_t orig_y;			/* 0x01 */
	uint16_t ext_mem_k;		/* 0x02 */
	uint16_t orig_video_page;	/* 0x04 */
	uint8_t orig_video_mode;	/* 0x06 */
	uint8_t orig_video_cols;	/* 0x07 */
	uint8_t flags;			/* 0x08 */
	uint8_t unused2;		/* 0x09 */
	uint16_t orig_video_ega_bx;	/* 0x0a */
	uint16_t unused3;		/* 0x0c */
	uint8_t orig_video_lines;	/* 0x0e */
	uint8_t orig_video_isVGA;	/* 0x0f */
	uint16_t orig_video_points;	/* 0x10 */
	uint16_t lfb_width;		/* 0x12 */
	uint16_t lfb_height;		/* 0x14 */
	uint16_t lfb_depth;		/* 0x16 */
	uint32_t lfb_base;		/* 0x18 */
	uint32_t lfb_size;		/* 0x1c */
	uint16_t cl_magic, cl_offset;	/* 0x20 */
	uint16_t lfb_linelength;	/* 0x24 */
	uint8_t red_size;		/* 0x26 */
	uint8_t red_pos;		/* 0x27 */
	uint8_t green_size;		/* 0x28 */
	uint8_t green_pos;		/* 0x29 */
	uint8_t blue_size;		/* 0x2a */
	uint8_t blue_pos;		/* 0x2b */
	uint8_t rsvd_size;		/* 0x2c */
	uint8_t rsvd_pos;		/* 0x2d */
	uint16_t vesapm_seg;		/* 0x2e */
	uint16_t vesapm_off;		/* 0x30 */
	uint16_t pages;			/* 0x32 */
	uint16_t vesa_attributes;	/* 0x34 */
	uint32_t capabilities;		/* 0x36 */
	uint32_t ext_lfb_base;		/* 0x3a */
	uint8_t _reserved[2];		/* 0x3e */
};

struct __attribute__((packed)) apm_bios_info {
	uint16_t version;
	uint16_t cseg;
	uint32_t offset;
	uint16_t cseg_16;
	uint16_t dseg;
	uint16_t flags;
	uint16_t cseg_len;
	uint16_t cseg_16_len;
	uint16_t dseg_len;
};

struct __attribute__((packed)) ist_info {
	uint32_t signature;
	uint32_t command;
	uint32_t event;
	uint32_t perf_level;
};

struct __attribute__((packed)) sys_desc_table {
	uint16_t length;
	uint8_t table[14];
};

struct __attribute__((packed)) olpc_ofw_header {
	uint32_t ofw_magic;
	uint32_t ofw_version;
	uint32_t cif_handler;
	uint32_t irq_desc_table;
};

struct __attribute__((packed)) edid_info {
	uint8_t dummy[128];
};

struct __attribute__((packed)) efi_info {
	uint32_t efi_loader_signature;
	uint32_t efi_systab;
	uint32_t efi_memdesc_size;
	uint32_t efi_memdesc_version;
	uint32_t efi_memmap;
	uint32_t efi_memmap_size;
	uint32_t efi_systab_hi;
	uint32_t efi_memmap_hi;
};

struct __attribute__((packed)) boot_e820_entry {
	uint64_t addr;
	uint64_t size;
	uint32_t type;
};

struct __attribute__((packed)) edd_info {
	uint8_t bytes[82];
};

struct __attribute__((packed)) setup_header {
	uint8_t setup_sects;		/* 0x1f1 */
	uint16_t root_flags;		/* 0x1f2 */
	uint32_t syssize;		/* 0x1f4 */
	uint16_t ram_size;		/* 0x1f8 */
	uint16_t vid_mode;		/* 0x1fa */
	uint16_t root_dev;		/* 0x1fc */
	uint16_t boot_flag;		/* 0x1fe */
	uint16_t jump;			/* 0x200 */
	uint32_t header;		/* 0x202 */
	uint16_t version;		/* 0x206 */
	uint32_t realmode_swtch;	/* 0x208 */
	uint16_t start_sys_seg;		/* 0x20c */
	uint16_t kernel_version;	/* 0x20e */
	uint8_t type_of_loader;		/* 0x210 */
	uint8_t loadflags;		/* 0x211 */
	uint16_t setup_move_size;	/* 0x212 */
	uint32_t code32_start;		/* 0x214 */
	uint32_t ramdisk_image;		/* 0x218 */
	uint32_t ramdisk_size;		/* 0x21c */
	uint32_t bootsect_kludge;	/* 0x220 */
	uint16_t heap_end_ptr;		/* 0x224 */
	uint8_t ext_loader_ver;		/* 0x226 */
	uint8_t ext_loader_type;	/* 0x227 */
	uint32_t cmd_line_ptr;		/* 0x228 */
	uint32_t initrd_addr_max;	/* 0x22c */
	uint32_t kernel_alignment;	/* 0x230 */
	uint8_t relocatable_kernel;	/* 0x234 */
	uint8_t min_alignment;		/* 0x235 */
	uint16_t xloadflags;		/* 0x236 */
	uint32_t cmdline_size;		/* 0x238 */
	uint32_t hardware_subarch;	/* 0x23c */
	uint64_t hardware_subarch_data;	/* 0x240 */
	uint32_t payload_offset;	/* 0x248 */
	uint32_t payload_length;	/* 0x24c */
	uint64_t setup_data;		/* 0x250 */
	uint64_t pref_address;		/* 0x258 */
	uint32_t init_size;		/* 0x260 */
	uint32_t handover_offset;	/* 0x264 */
	uint32_t kernel_info_offset;	/* 0x268 */
};

struct __attribute__((packed)) boot_params {
	struct screen_info screen_info;			/* 0x000 */
	struct apm_bios_info apm_bios_info;		/* 0x040 */
	uint8_t _pad2[4];				/* 0x054 */
	uint64_t tboot_addr;				/* 0x058 */
	struct ist_info ist_info;			/* 0x060 */
	uint64_t acpi_rsdp_addr;			/* 0x070 */
	uint8_t _pad3[8];				/* 0x078 */
	uint8_t hd0_info[16];				/* 0x080 */
	uint8_t hd1_info[16];				/* 0x090 */
	struct sys_desc_table sys_desc_table;		/* 0x0a0 */
	struct olpc_ofw_header olpc_ofw_header;		/* 0x0b0 */
	uint32_t ext_ramdisk_image;			/* 0x0c0 */
	uint32_t ext_ramdisk_size;			/* 0x0c4 */
	uint32_t ext_cmd_line_ptr;			/* 0x0c8 */
	uint8_t _pad4[112];				/* 0x0cc */
	uint32_t cc_blob_address;			/* 0x13c */
	struct edid_info edid_info;			/* 0x140 */
	struct efi_info efi_info;			/* 0x1c0 */
	uint32_t alt_mem_k;				/* 0x1e0 */
	uint32_t scratch;				/* 0x1e4 */
	uint8_t e820_entries;				/* 0x1e8 */
	uint8_t eddbuf_entries;				/* 0x1e9 */
	uint8_t edd_mbr_sig_buf_entries;		/* 0x1ea */
	uint8_t kbd_status;				/* 0x1eb */
	uint8_t secure_boot;				/* 0x1ec */
	uint8_t _pad5[2];				/* 0x1ed */
	uint8_t sentinel;				/* 0x1ef */
	uint8_t _pad6[1];				/* 0x1f0 */
	struct setup_header hdr;			/* 0x1f1 */
	uint8_t _pad7[0x290 - 0x1f1 - sizeof(struct setup_header)];
	uint32_t edd_mbr_sig_buffer[16];		/* 0x290 */
	struct boot_e820_entry e820_table[E820_MAX_ENTRIES_ZEROPAGE]; /* 0x2d0 */
	uint8_t _pad8[48];				/* 0xcd0 */
	struct edd_info eddbuf[6];			/* 0xd00 */
	uint8_t _pad9[276];				/* 0xeec */
};

struct __attribute__((packed)) setup_data {
	uint64_t next;
	uint32_t type;
	uint32_t len;
	uint8_t data[];
};

struct __attribute__((packed)) setup_indirect {
	uint32_t type;
	uint32_t reserved;
	uint64_t len;
	uint64_t addr;
};

// The kernel_info block inside the protected-mode part ("VkIf").
#define KERNEL_INFO_MAGIC 0x66496b56
struct __attribute__((packed)) kernel_info {
	uint32_t header;
	uint32_t size;
	uint32_t size_total;
	uint32_t setup_type_max;
};

// The ranges of a record that survive sanitizing when `sentinel` is set.
struct boot_params_keep {
	uint16_t offset;
	uint16_t len;
};
#define BOOT_PARAMS_KEEP_TABLE                                                             \
	{ { 0x000, 0x40 }, { 0x040, 0x14 }, { 0x058, 8 }, { 0x060, 0x10 }, { 0x080, 0x10 }, \
	  { 0x090, 0x10 }, { 0x0a0, 0x10 }, { 0x0b0, 0x10 }, { 0x1c0, 0x20 }, { 0x1e0, 4 },  \
	  { 0x1e4, 4 },    { 0x1e8, 1 },    { 0x1e9, 1 },    { 0x1ea, 1 },    { 0x290, 0x40 }, \
	  { 0x1ec, 1 },    { 0x1f1, 0x7b }, { 0x2d0, 0xa00 }, { 0xd00, 0x1ec }, { 0x13c, 4 } }

// Keeps only the ranges above of a record whose sentinel is set (a loader
// that copied the image's first sector instead of clearing the record);
// everything else, the sentinel included, becomes zero. The scratch page
// is the caller's, since neither the boot image nor the early kernel has
// an allocator.
static inline void boot_params_sanitize(struct boot_params *bp, uint8_t scratch[BOOT_PARAMS_SIZE])
{
	static const struct boot_params_keep keep[] = BOOT_PARAMS_KEEP_TABLE;
	uint8_t *raw = (uint8_t *)bp;
	if (!bp->sentinel)
		return;
	for (unsigned int i = 0; i < BOOT_PARAMS_SIZE; i++)
		scratch[i] = 0;
	for (unsigned int k = 0; k < sizeof(keep) / sizeof(keep[0]); k++)
		for (unsigned int i = 0; i < keep[k].len; i++)
			scratch[keep[k].offset + i] = raw[keep[k].offset + i];
	for (unsigned int i = 0; i < BOOT_PARAMS_SIZE; i++)
		raw[i] = scratch[i];
}

#define BP_CHECK(type, field, off) static_assert(offsetof(struct type, field) == (off), #field)
static_assert(sizeof(struct screen_info) == 0x40, "screen_info");
static_assert(sizeof(struct apm_bios_info) == 0x14, "apm_bios_info");
static_assert(sizeof(struct efi_info) == 0x20, "efi_info");
static_assert(sizeof(struct boot_e820_entry) == 20, "e820 entry");
static_assert(sizeof(struct setup_header) == SETUP_HEADER_SIZE, "setup_header");
static_assert(sizeof(struct boot_params) == BOOT_PARAMS_SIZE, "boot_params");
static_assert(sizeof(struct kernel_info) == 16, "kernel_info");
static_assert(sizeof(struct setup_data) == 16, "setup_data");
static_assert(sizeof(struct setup_indirect) == 24, "setup_indirect");
BP_CHECK(screen_info, orig_x, 0x00); BP_CHECK(screen_info, orig_y, 0x01);
BP_CHECK(screen_info, orig_video_mode, 0x06); BP_CHECK(screen_info, orig_video_cols, 0x07);
BP_CHECK(screen_info, orig_video_lines, 0x0e); BP_CHECK(screen_info, orig_video_isVGA, 0x0f);
BP_CHECK(screen_info, lfb_width, 0x12); BP_CHECK(screen_info, lfb_height, 0x14);
BP_CHECK(screen_info, lfb_depth, 0x16); BP_CHECK(screen_info, lfb_base, 0x18);
BP_CHECK(screen_info, lfb_size, 0x1c); BP_CHECK(screen_info, lfb_linelength, 0x24);
BP_CHECK(screen_info, red_size, 0x26); BP_CHECK(screen_info, rsvd_pos, 0x2d);
BP_CHECK(screen_info, capabilities, 0x36); BP_CHECK(screen_info, ext_lfb_base, 0x3a);
BP_CHECK(boot_params, apm_bios_info, 0x040); BP_CHECK(boot_params, tboot_addr, 0x058);
BP_CHECK(boot_params, ist_info, 0x060); BP_CHECK(boot_params, acpi_rsdp_addr, 0x070);
BP_CHECK(boot_params, hd0_info, 0x080); BP_CHECK(boot_params, hd1_info, 0x090);
BP_CHECK(boot_params, sys_desc_table, 0x0a0); BP_CHECK(boot_params, olpc_ofw_header, 0x0b0);
BP_CHECK(boot_params, ext_ramdisk_image, 0x0c0); BP_CHECK(boot_params, ext_ramdisk_size, 0x0c4);
BP_CHECK(boot_params, ext_cmd_line_ptr, 0x0c8); BP_CHECK(boot_params, cc_blob_address, 0x13c);
BP_CHECK(boot_params, edid_info, 0x140); BP_CHECK(boot_params, efi_info, 0x1c0);
BP_CHECK(boot_params, alt_mem_k, 0x1e0); BP_CHECK(boot_params, scratch, 0x1e4);
BP_CHECK(boot_params, e820_entries, 0x1e8); BP_CHECK(boot_params, eddbuf_entries, 0x1e9);
BP_CHECK(boot_params, edd_mbr_sig_buf_entries, 0x1ea); BP_CHECK(boot_params, kbd_status, 0x1eb);
BP_CHECK(boot_params, secure_boot, 0x1ec); BP_CHECK(boot_params, sentinel, 0x1ef);
BP_CHECK(boot_params, hdr, 0x1f1); BP_CHECK(boot_params, edd_mbr_sig_buffer, 0x290);
BP_CHECK(boot_params, e820_table, 0x2d0); BP_CHECK(boot_params, eddbuf, 0xd00);
#define SH_CHECK(field, off) static_assert(offsetof(struct setup_header, field) + 0x1f1 == (off), #field)
SH_CHECK(setup_sects, 0x1f1); SH_CHECK(root_flags, 0x1f2); SH_CHECK(syssize, 0x1f4);
SH_CHECK(ram_size, 0x1f8); SH_CHECK(vid_mode, 0x1fa); SH_CHECK(root_dev, 0x1fc);
SH_CHECK(boot_flag, 0x1fe); SH_CHECK(jump, 0x200); SH_CHECK(header, 0x202);
SH_CHECK(version, 0x206); SH_CHECK(realmode_swtch, 0x208); SH_CHECK(start_sys_seg, 0x20c);
SH_CHECK(kernel_version, 0x20e); SH_CHECK(type_of_loader, 0x210); SH_CHECK(loadflags, 0x211);
SH_CHECK(setup_move_size, 0x212); SH_CHECK(code32_start, 0x214); SH_CHECK(ramdisk_image, 0x218);
SH_CHECK(ramdisk_size, 0x21c); SH_CHECK(bootsect_kludge, 0x220); SH_CHECK(heap_end_ptr, 0x224);
SH_CHECK(ext_loader_ver, 0x226); SH_CHECK(ext_loader_type, 0x227); SH_CHECK(cmd_line_ptr, 0x228);
SH_CHECK(initrd_addr_max, 0x22c); SH_CHECK(kernel_alignment, 0x230);
SH_CHECK(relocatable_kernel, 0x234); SH_CHECK(min_alignment, 0x235); SH_CHECK(xloadflags, 0x236);
SH_CHECK(cmdline_size, 0x238); SH_CHECK(hardware_subarch, 0x23c);
SH_CHECK(hardware_subarch_data, 0x240); SH_CHECK(payload_offset, 0x248);
SH_CHECK(payload_length, 0x24c); SH_CHECK(setup_data, 0x250); SH_CHECK(pref_address, 0x258);
SH_CHECK(init_size, 0x260); SH_CHECK(handover_offset, 0x264); SH_CHECK(kernel_info_offset, 0x268);
#undef BP_CHECK
#undef SH_CHECK
