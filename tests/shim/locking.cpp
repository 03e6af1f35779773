// Host threads stand for CPUs in the lock code: each thread that needs a
// CPU number for a lock's queue nodes gets one no live thread holds, and
// gives it back when it ends.
#include <cstdlib>
#include <mutex>
#include <vector>

namespace vorix {
unsigned int lock_host_cpu();
}

namespace {
constexpr unsigned int LOCK_CPUS = 1024;

std::mutex pool_lock;
std::vector<unsigned int> &free_ids()
{
	static std::vector<unsigned int> ids = [] {
		std::vector<unsigned int> v;
		for (unsigned int i = LOCK_CPUS; i-- > 0;)
			v.push_back(i);
		return v;
	}();
	return ids;
}

struct host_cpu_id {
	unsigned int id;
	host_cpu_id()
	{
		std::lock_guard<std::mutex> g(pool_lock);
		if (free_ids().empty())
			std::abort();
		id = free_ids().back();
		free_ids().pop_back();
	}
	~host_cpu_id()
	{
		std::lock_guard<std::mutex> g(pool_lock);
		free_ids().push_back(id);
	}
};
} // namespace

unsigned int vorix::lock_host_cpu()
{
	thread_local host_cpu_id self;
	return self.id;
}
