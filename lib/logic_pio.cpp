// The logical port registry. Memory-mapped ranges are packed from port 0
// up; indirect ranges from 0xFFFF on (so their ports never collide with a
// memory-mapped one). The list is changed under the registry mutex and walked
// under RCU; unregistering waits for a grace period before the caller may
// free the range.
#include <vorix/errno.h>
#include <vorix/logic_pio.h>
#include <vorix/mutex.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>

namespace vorix {
namespace {
list_head io_range_list = LIST_HEAD_INIT(io_range_list);
DEFINE_MUTEX(registry_lock);

void list_add_tail_rcu(list_head *n, list_head *head)
{
	list_head *prev = head->prev;
	n->next = head;
	n->prev = prev;
	__atomic_store_n(&prev->next, n, __ATOMIC_RELEASE);
	head->prev = n;
}

void list_del_rcu(list_head *e)
{
	e->next->prev = e->prev;
	__atomic_store_n(&e->prev->next, e->next, __ATOMIC_RELEASE);
}

template <typename F>
logic_pio_range *find_range(F match)
{
	logic_pio_range *found = nullptr;
	rcu_read_lock();
	for (list_head *l = __atomic_load_n(&io_range_list.next, __ATOMIC_ACQUIRE); l != &io_range_list;
	     l = __atomic_load_n(&l->next, __ATOMIC_ACQUIRE)) {
		logic_pio_range *r = container_of(l, logic_pio_range, list);
		if (match(r)) {
			found = r;
			break;
		}
	}
	rcu_read_unlock();
	return found;
}
} // namespace

int logic_pio_range_register(logic_pio_range *new_range)
{
	if (!new_range || !new_range->owner_node || !new_range->length)
		return -EINVAL;
	if (new_range->access_kind == LOGIC_PIO_INDIRECT && !new_range->host_ops)
		return -EINVAL;

	resource_size_t start = new_range->bus_start, end = new_range->bus_start + new_range->length;
	resource_size_t mmio_end = 0, iio_sz = MMIO_UPPER_LIMIT;
	int ret = 0;
	mutex_lock(&registry_lock);
	for (list_head *l = io_range_list.next; l != &io_range_list; l = l->next) {
		logic_pio_range *r = container_of(l, logic_pio_range, list);
		if (r->owner_node == new_range->owner_node) {
			ret = -EEXIST;
			goto out;
		}
		if (new_range->access_kind == LOGIC_PIO_CPU_MMIO && r->access_kind == LOGIC_PIO_CPU_MMIO) {
			if (start < r->bus_start + r->length && end >= r->bus_start) {
				ret = -EFAULT;
				goto out;
			}
			mmio_end = r->port_start + r->length;
		} else if (new_range->access_kind == LOGIC_PIO_INDIRECT && r->access_kind == LOGIC_PIO_INDIRECT) {
			iio_sz += r->length;
		}
	}

	if (new_range->access_kind == LOGIC_PIO_CPU_MMIO) {
		if (mmio_end + new_range->length - 1 > MMIO_UPPER_LIMIT) {
			if (mmio_end) {
				ret = -E2BIG;
				goto out;
			}
			new_range->length = MMIO_UPPER_LIMIT + 1;
			pr_warn("LOGIC PIO: Requested IO range too big, new size set to 64K\n");
		}
		new_range->port_start = mmio_end;
	} else if (new_range->access_kind == LOGIC_PIO_INDIRECT) {
		if (iio_sz + new_range->length - 1 > 0xFFFF) {
			ret = -E2BIG;
			goto out;
		}
		new_range->port_start = iio_sz;
	} else {
		ret = -EINVAL;
	}
	if (!ret)
		list_add_tail_rcu(&new_range->list, &io_range_list);
out:
	mutex_unlock(&registry_lock);
	return ret;
}

void logic_pio_range_unregister(logic_pio_range *range)
{
	mutex_lock(&registry_lock);
	list_del_rcu(&range->list);
	mutex_unlock(&registry_lock);
	synchronize_rcu();
}

logic_pio_range *logic_pio_range_of(fwnode_handle *fwnode)
{
	return find_range([&](logic_pio_range *r) { return r->owner_node == fwnode; });
}

resource_size_t logic_pio_to_bus_address(unsigned long pio)
{
	logic_pio_range *r = find_range([&](logic_pio_range *x) { return pio - x->port_start < x->length; });
	if (!r) {
		pr_err("LOGIC PIO: PIO entry token 0x%lx invalid\n", pio);
		return (resource_size_t)~0UL;
	}
	return r->bus_start + (resource_size_t)(pio - r->port_start);
}

unsigned long logic_pio_from_bus_address(fwnode_handle *fwnode, resource_size_t addr, resource_size_t size)
{
	logic_pio_range *r = logic_pio_range_of(fwnode);
	if (!r || r->access_kind == LOGIC_PIO_CPU_MMIO) {
		pr_err("LOGIC PIO: IO range not found or invalid\n");
		return ~0UL;
	}
	if (r->length < size) {
		pr_err("LOGIC PIO: resource size %pa cannot fit in IO range size %pa\n", &size, &r->length);
		return ~0UL;
	}
	return addr - r->bus_start + r->port_start;
}

unsigned long logic_pio_from_cpu_address(phys_addr_t addr)
{
	logic_pio_range *r = find_range([&](logic_pio_range *x) {
		return x->access_kind == LOGIC_PIO_CPU_MMIO && addr >= x->bus_start && addr < x->bus_start + x->length;
	});
	if (!r) {
		pr_err("LOGIC PIO: addr %pa not registered in io_range_list\n", &addr);
		return ~0UL;
	}
	return addr - r->bus_start + r->port_start;
}
} // namespace vorix
