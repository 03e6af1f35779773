// Logical port ranges, for hosts whose ports are not reached with the
// processor's port instructions: each range maps a span of the logical
// port space (0 to 0xFFFF) to a bus address range, reached either through
// the host's operations (indirect) or memory-mapped. Readers walk the
// registry under RCU; changes are serialised.
#pragma once
#include <vorix/list.h>
#include <vorix/types.h>

#define LOGIC_PIO_INDIRECT 0
#define LOGIC_PIO_CPU_MMIO 1
#define MMIO_UPPER_LIMIT 0xFFFFu

namespace vorix {
struct fwnode_handle;

struct logic_pio_host_ops {
	u32 (*in)(void *hostdata, unsigned long addr, size_t dwidth);
	void (*out)(void *hostdata, unsigned long addr, u32 val, size_t dwidth);
	u32 (*ins)(void *hostdata, unsigned long addr, void *buffer, size_t dwidth, unsigned int count);
	void (*outs)(void *hostdata, unsigned long addr, const void *buffer, size_t dwidth, unsigned int count);
};

struct logic_pio_range {
	list_head list;
	fwnode_handle *owner_node;
	phys_addr_t bus_start;
	resource_size_t port_start;
	resource_size_t length;
	unsigned long access_kind;
	void *host_data;
	const logic_pio_host_ops *host_ops;
};

int logic_pio_range_register(logic_pio_range *range);
void logic_pio_range_unregister(logic_pio_range *range);
logic_pio_range *logic_pio_range_of(fwnode_handle *fwnode);
resource_size_t logic_pio_to_bus_address(unsigned long pio);
unsigned long logic_pio_from_bus_address(fwnode_handle *fwnode, resource_size_t hw_addr, resource_size_t size);
unsigned long logic_pio_from_cpu_address(phys_addr_t addr);
} // namespace vorix
