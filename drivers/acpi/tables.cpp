// The static-table reader: finds the root pointer (the boot record's, else
// the BIOS areas' scan), checks it, reads the root table (XSDT from
// revision 2 on unless "acpi=rsdt", else RSDT) into a list of table
// addresses, and offers lookup by signature and instance, the sub-table
// walk, the MADT entry printer and the choice among several MADTs.
//
// Every table is checked before use: its length must cover a header and its
// bytes must sum to zero; a bad one is skipped with a warning, so a broken
// table is as good as absent. Runs at start-up on the boot CPU only; the
// list is written once by acpi_table_init.
#include <vorix/acpi.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/kstrtox.h>
#include <vorix/printk.h>
#include <vorix/string.h>

namespace vorix {
extern const acpi_os_ops acpi_os_early __attribute__((weak));

const acpi_os_ops *acpi_os;
bool acpi_disabled;
bool acpi_pci_disabled;
bool acpi_gbl_do_not_use_xsdt;
int acpi_apic_instance;
u64 acpi_boot_rsdp_phys;

namespace {
constexpr unsigned int MAX_TABLES = 64;
u64 table_addr[MAX_TABLES];
unsigned int table_count;

const acpi_os_ops *os() { return acpi_os ? acpi_os : &acpi_os_early; }

bool sig_is(const void *p, const char *sig) { return memcmp(p, sig, 4) == 0; }

// `room` bytes are readable at r.
bool rsdp_valid_in(const acpi_rsdp *r, u32 room)
{
	if (memcmp(r->signature, "RSD PTR ", 8) != 0 || acpi_checksum(r, 20) != 0)
		return false;
	return r->revision < 2 || (room >= sizeof(acpi_rsdp) && r->length >= sizeof(acpi_rsdp) &&
				   acpi_checksum(r, sizeof(acpi_rsdp)) == 0);
}
bool rsdp_valid(const acpi_rsdp *r) { return rsdp_valid_in(r, r->revision >= 2 ? sizeof(acpi_rsdp) : 20); }

// The root pointer sits on a 16-byte boundary in the first KiB of the
// extended BIOS data area or in 0xE0000-0xFFFFF.
u64 rsdp_scan_area(u64 start, u32 len)
{
	const u8 *p = static_cast<const u8 *>(os()->map(start, len));
	if (!p)
		return 0;
	u64 found = 0;
	for (u32 off = 0; off + 20 <= len && !found; off += 16)
		if (rsdp_valid_in(reinterpret_cast<const acpi_rsdp *>(p + off), len - off))
			found = start + off;
	os()->unmap(const_cast<u8 *>(p), len);
	return found;
}

u64 rsdp_find()
{
	if (acpi_boot_rsdp_phys)
		return acpi_boot_rsdp_phys;
	const u16 *ebda_seg = static_cast<const u16 *>(os()->map(0x40e, 2));
	u64 ebda = ebda_seg ? (u64)*ebda_seg << 4 : 0;
	if (ebda_seg)
		os()->unmap(const_cast<u16 *>(ebda_seg), 2);
	u64 found = 0;
	if (ebda >= 0x400 && ebda < 0xa0000)
		found = rsdp_scan_area(ebda, 1024);
	return found ? found : rsdp_scan_area(0xe0000, 0x20000);
}

// Maps a whole table after checking its header: null when it is shorter
// than a header or its checksum fails (the caller warns).
acpi_table_header *table_map(u64 phys, bool *bad)
{
	*bad = false;
	acpi_table_header *h = static_cast<acpi_table_header *>(os()->map(phys, sizeof(*h)));
	if (!h)
		return nullptr;
	u32 len = h->length;
	os()->unmap(h, sizeof(*h));
	if (len < sizeof(acpi_table_header)) {
		*bad = true;
		return nullptr;
	}
	h = static_cast<acpi_table_header *>(os()->map(phys, len));
	if (h && acpi_checksum(h, len) != 0) {
		os()->unmap(h, len);
		*bad = true;
		return nullptr;
	}
	return h;
}

void table_unmap(acpi_table_header *h) { os()->unmap(h, h->length); }

void table_warn(u64 phys, const char *what)
{
	printk(KERN_WARNING "ACPI: table at 0x%llx: %s, ignored\n", (unsigned long long)phys, what);
}

const char *const polarity_names[] = { "dfl", "high", "res", "low" };
const char *const trigger_names[] = { "dfl", "edge", "res", "level" };
const char *pol(u16 flags) { return polarity_names[flags & 3]; }
const char *trig(u16 flags) { return trigger_names[(flags >> 2) & 3]; }

int parse_apic_instance(char *str)
{
	int v;
	if (!str || kstrtoint(str, 0, &v) != 0)
		return -EINVAL;
	acpi_apic_instance = v;
	printk(KERN_NOTICE "ACPI: Shall use APIC/MADT table %d\n", v);
	return 0;
}
early_param("acpi_apic_instance", parse_apic_instance);
} // namespace

u8 acpi_checksum(const void *data, u32 len)
{
	const u8 *p = static_cast<const u8 *>(data);
	u8 sum = 0;
	while (len--)
		sum += *p++;
	return sum;
}

void acpi_table_reset() { table_count = 0; }

int acpi_table_init()
{
	table_count = 0;
	u64 rsdp_phys = rsdp_find();
	if (!rsdp_phys)
		return -ENODEV;
	// Revision 0 has only the first 20 bytes.
	acpi_rsdp *rsdp = static_cast<acpi_rsdp *>(os()->map(rsdp_phys, 20));
	u32 rsdp_len = 20;
	if (rsdp && rsdp->revision >= 2) {
		os()->unmap(rsdp, 20);
		rsdp_len = sizeof(acpi_rsdp);
		rsdp = static_cast<acpi_rsdp *>(os()->map(rsdp_phys, rsdp_len));
	}
	if (!rsdp)
		return -ENODEV;
	if (!rsdp_valid(rsdp)) {
		os()->unmap(rsdp, rsdp_len);
		printk(KERN_WARNING "ACPI: invalid root pointer at 0x%llx\n", (unsigned long long)rsdp_phys);
		return -ENODEV;
	}
	bool xsdt = rsdp->revision >= 2 && rsdp->xsdt_physical_address && !acpi_gbl_do_not_use_xsdt;
	u64 root = xsdt ? rsdp->xsdt_physical_address : rsdp->rsdt_physical_address;
	printk(KERN_INFO "ACPI: RSDP 0x%08llx %06X (v%02d %6.6s)\n", (unsigned long long)rsdp_phys,
	       rsdp->revision >= 2 ? rsdp->length : 20u, rsdp->revision, rsdp->oem_id);
	os()->unmap(rsdp, rsdp_len);

	bool bad;
	acpi_table_header *rt = table_map(root, &bad);
	if (!rt || !sig_is(rt->signature, xsdt ? "XSDT" : "RSDT")) {
		if (rt)
			table_unmap(rt);
		table_warn(root, "bad root table");
		return -ENODEV;
	}
	unsigned int width = xsdt ? 8 : 4;
	unsigned int n = (rt->length - sizeof(*rt)) / width;
	const u8 *entries = reinterpret_cast<const u8 *>(rt + 1);
	for (unsigned int i = 0; i < n && table_count < MAX_TABLES; i++) {
		u64 a;
		if (xsdt)
			memcpy(&a, entries + 8 * i, 8);
		else {
			u32 a32;
			memcpy(&a32, entries + 4 * i, 4);
			a = a32;
		}
		if (a)
			table_addr[table_count++] = a;
	}
	table_unmap(rt);

	for (unsigned int i = 0; i < table_count; i++) {
		acpi_table_header *h = table_map(table_addr[i], &bad);
		if (!h) {
			table_warn(table_addr[i], bad ? "bad length or checksum" : "cannot be mapped");
			table_addr[i] = 0;
			continue;
		}
		printk(KERN_INFO "ACPI: %4.4s 0x%08llx %06X (v%02d %6.6s %8.8s %08X)\n", h->signature,
		       (unsigned long long)table_addr[i], h->length, h->revision, h->oem_id, h->oem_table_id,
		       h->oem_revision);
		table_unmap(h);
	}
	return 0;
}

u64 acpi_find_table(const char *sig, int instance)
{
	for (unsigned int i = 0; i < table_count; i++) {
		if (!table_addr[i])
			continue;
		char s[4];
		acpi_table_header *h = static_cast<acpi_table_header *>(os()->map(table_addr[i], sizeof(*h)));
		if (!h)
			continue;
		memcpy(s, h->signature, 4);
		os()->unmap(h, sizeof(*h));
		if (sig_is(s, sig) && instance-- == 0)
			return table_addr[i];
	}
	return 0;
}

acpi_table_header *acpi_get_table(const char *sig)
{
	u64 phys = acpi_find_table(sig, sig_is(sig, "APIC") ? acpi_apic_instance : 0);
	if (!phys)
		return nullptr;
	bool bad;
	return table_map(phys, &bad);
}

void acpi_put_table(acpi_table_header *table)
{
	if (table)
		table_unmap(table);
}

int acpi_table_parse(const char *sig, acpi_tbl_table_handler handler)
{
	if (acpi_disabled)
		return -ENODEV;
	if (!sig || !handler)
		return -EINVAL;
	acpi_table_header *t = acpi_get_table(sig);
	if (!t)
		return -ENODEV;
	handler(t);
	acpi_put_table(t);
	return 0;
}

int acpi_table_parse_entries_array(const char *sig, unsigned long table_size, acpi_subtable_proc *proc,
				   int proc_num, unsigned int max_entries)
{
	if (acpi_disabled)
		return -ENODEV;
	if (!sig || !proc || proc_num <= 0)
		return -EINVAL;
	acpi_table_header *t = acpi_get_table(sig);
	if (!t)
		return -ENODEV;

	// Sub-table headers differ by table: type width, length width and place.
	unsigned int hdr_len = 2, len_off = 1, len_width = 1, type_width = 1;
	if (sig_is(sig, "HMAT")) {
		hdr_len = 8, len_off = 4, len_width = 4, type_width = 2;
	} else if (sig_is(sig, "PRMT")) {
		hdr_len = 4, len_off = 2, len_width = 2, type_width = 0;
	} else if (sig_is(sig, "CEDT")) {
		hdr_len = 4, len_off = 2, len_width = 2;
	}

	unsigned long start = reinterpret_cast<unsigned long>(t);
	unsigned long end = start + t->length;
	unsigned long entry = start + table_size;
	unsigned int found = 0, handled = 0;
	int errs = 0;
	for (int i = 0; i < proc_num; i++)
		proc[i].count = 0;
	while (entry + hdr_len <= end) {
		const u8 *e = reinterpret_cast<const u8 *>(entry);
		u32 type = 0, len = 0;
		memcpy(&type, e, type_width);
		memcpy(&len, e + len_off, len_width);
		bool matched = false;
		for (int i = 0; i < proc_num; i++) {
			if ((int)type != proc[i].id)
				continue;
			matched = true;
			if (max_entries && found >= max_entries)
				continue;
			auto *h = reinterpret_cast<acpi_subtable_header *>(entry);
			int r = proc[i].handler ? proc[i].handler(h, end) : proc[i].handler_arg(h, proc[i].arg, end);
			if (r)
				errs++;
			else
				proc[i].count++;
		}
		if (matched) {
			if (!max_entries || found < max_entries)
				handled++;
			found++;
		}
		if (len == 0) {
			printk(KERN_ERR "ACPI: [%4.4s:0x%02x] Invalid zero length\n", sig, type);
			acpi_put_table(t);
			return -EINVAL;
		}
		entry += len;
	}
	if (max_entries && found > max_entries)
		printk(KERN_WARNING "ACPI: [%4.4s:0x%02x] found the maximum %i entries\n", sig, proc[0].id,
		       max_entries);
	acpi_put_table(t);
	return errs ? -EINVAL : (int)handled;
}

int acpi_table_parse_entries(const char *sig, unsigned long table_size, int entry_id,
			     acpi_tbl_entry_handler handler, unsigned int max_entries)
{
	if (!handler)
		return -EINVAL;
	acpi_subtable_proc proc = { entry_id, handler, nullptr, nullptr, 0 };
	return acpi_table_parse_entries_array(sig, table_size, &proc, 1, max_entries);
}

int acpi_table_parse_madt(acpi_madt_type id, acpi_tbl_entry_handler handler, unsigned int max_entries)
{
	return acpi_table_parse_entries("APIC", sizeof(acpi_table_madt), id, handler, max_entries);
}

void acpi_table_print_madt_entry(acpi_subtable_header *header)
{
	switch (header->type) {
	case ACPI_MADT_TYPE_INTERRUPT_OVERRIDE: {
		auto *p = reinterpret_cast<acpi_madt_interrupt_override *>(header);
		printk(KERN_INFO "ACPI: INT_SRC_OVR (bus %d bus_irq %d global_irq %d %s %s)\n", p->bus,
		       p->source_irq, p->global_irq, pol(p->inti_flags), trig(p->inti_flags));
		if (p->inti_flags & ~0xfu)
			printk(KERN_INFO "ACPI: INT_SRC_OVR unexpected reserved flags: 0x%x\n",
			       p->inti_flags & 0xfff0u);
		break;
	}
	case ACPI_MADT_TYPE_NMI_SOURCE: {
		auto *p = reinterpret_cast<acpi_madt_nmi_source *>(header);
		printk(KERN_INFO "ACPI: NMI_SRC (%s %s global_irq %d)\n", pol(p->inti_flags), trig(p->inti_flags),
		       p->global_irq);
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_APIC_NMI: {
		auto *p = reinterpret_cast<acpi_madt_local_apic_nmi *>(header);
		printk(KERN_INFO "ACPI: LAPIC_NMI (acpi_id[0x%02x] %s %s lint[0x%x])\n", p->processor_id,
		       pol(p->inti_flags), trig(p->inti_flags), p->lint);
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE: {
		auto *p = reinterpret_cast<acpi_madt_local_apic_override *>(header);
		printk(KERN_INFO "ACPI: LAPIC_ADDR_OVR (address[0x%llx])\n", (unsigned long long)p->address);
		break;
	}
	case ACPI_MADT_TYPE_INTERRUPT_SOURCE: {
		auto *p = reinterpret_cast<acpi_madt_interrupt_source *>(header);
		printk(KERN_INFO
		       "ACPI: PLAT_INT_SRC (%s %s type[0x%x] id[0x%04x] eid[0x%x] iosapic_vector[0x%x] global_irq[0x%x]\n",
		       pol(p->inti_flags), trig(p->inti_flags), p->type, p->id, p->eid, p->io_sapic_vector,
		       p->global_irq);
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_X2APIC_NMI: {
		auto *p = reinterpret_cast<acpi_madt_local_x2apic_nmi *>(header);
		printk(KERN_INFO "ACPI: X2APIC_NMI (uid[0x%02x] %s %s lint[0x%x])\n", p->uid, pol(p->inti_flags),
		       trig(p->inti_flags), p->lint);
		break;
	}
	case 0: case 1: case 6: case 7: case 9: case 11: case 12: case 17: case 24:
		break;
	default:
		printk(KERN_WARNING "ACPI: Found unsupported MADT entry (type = 0x%x)\n", header->type);
		break;
	}
}

void acpi_check_multiple_madt()
{
	if (!acpi_find_table("APIC", 1)) {
		acpi_apic_instance = 0;
		return;
	}
	printk(KERN_WARNING "ACPI: BIOS bug: multiple APIC/MADT found, using %d\n", acpi_apic_instance);
	printk(KERN_WARNING "ACPI: If \"acpi_apic_instance=%d\" works better, notify the kernel's ACPI maintainers\n",
	       acpi_apic_instance ? 0 : 2);
}
} // namespace vorix
