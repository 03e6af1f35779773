// Workqueues: pools of "kworker/%s" threads that run queued work items.
//
// Each CPU has two pools (normal and high priority); unbound workqueues
// share pools by attributes. A workqueue reaches its pools through pool
// links (`pool_workqueue`), which count the items in flight per flush
// colour and hold back items over the active limit.
//
// Concurrency management: on a per-CPU pool only one worker runs work at a
// time; when it blocks, the scheduler tells us and the next idle worker
// takes over. A pool that has no idle worker left lets one of its workers
// make another (the manager role).
//
// Lock order: wq_pool_mutex, a workqueue's mutex, a pool's lock;
// wq_attach_mutex before a pool's lock. Pool locks are taken with
// interrupts off because queueing may come from interrupts.
#include <stdarg.h>
#include <vorix/bug.h>
#include <vorix/completion.h>
#include <vorix/errno.h>
#include <vorix/err.h>
#include <vorix/gfp.h>
#include <vorix/hardirq.h>
#include <vorix/idr.h>
#include <vorix/irqflags.h>
#include <vorix/jiffies.h>
#include <vorix/kthread.h>
#include <vorix/mutex.h>
#include <vorix/panic.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/slab.h>
#include <vorix/smp.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/task.h>
#include <vorix/wait.h>
#include <vorix/workqueue.h>
#include "workqueue_internal.h"

#define for_each_entry(pos, head, member)                                              \
	for (pos = list_entry((head)->next, __typeof__(*pos), member); &pos->member != (head); \
	     pos = list_entry(pos->member.next, __typeof__(*pos), member))

namespace vorix {
void set_user_nice(task_struct *p, long nice);

namespace {
constexpr unsigned int POOL_MANAGER_ACTIVE = 0x1;
constexpr unsigned int POOL_DISASSOCIATED = 0x4;

constexpr unsigned int WORKER_DIE = 0x2;
constexpr unsigned int WORKER_IDLE = 0x4;
constexpr unsigned int WORKER_PREP = 0x8;
constexpr unsigned int WORKER_CPU_INTENSIVE = 0x40;
constexpr unsigned int WORKER_UNBOUND = 0x80;
constexpr unsigned int WORKER_REBOUND = 0x100;
constexpr unsigned int WORKER_NOT_RUNNING = WORKER_PREP | WORKER_CPU_INTENSIVE | WORKER_UNBOUND | WORKER_REBOUND;

constexpr unsigned int BUSY_HASH_ORDER = 6;
constexpr int IDLE_WORKER_TIMEOUT = 300000;
constexpr int CREATE_COOLDOWN = 1000;
constexpr unsigned int NR_STD_WORKER_POOLS = 2;

struct worker_pool;
struct pool_workqueue;

struct wq_attrs {
	int nice;
	cpumask cpus;
};

struct worker {
	list_head entry;  // idle list
	list_head hentry; // busy hash
	work_struct *current_work;
	work_func_t current_func;
	pool_workqueue *current_pwq;
	int current_color;
	int sleeping;
	work_func_t last_func;
	list_head scheduled;
	task_struct *task;
	worker_pool *pool;
	list_head node;
	unsigned long last_active;
	unsigned int flags;
	int id;
	char desc[32];
	workqueue_struct *rescue_wq;
};

struct worker_pool {
	spinlock_t lock;
	int cpu;
	int node;
	int id;
	unsigned int flags;
	unsigned long watchdog_ts;
	int nr_running;
	list_head worklist;
	int nr_workers;
	int nr_idle;
	list_head idle_list;
	list_head busy_hash[1u << BUSY_HASH_ORDER];
	worker *manager;
	list_head workers;
	completion *detach_completion;
	ida worker_ida;
	wq_attrs attrs;
	list_head hash_node;
	int refcnt;
};

struct alignas(256) pool_workqueue {
	worker_pool *pool;
	workqueue_struct *wq;
	int work_color;
	int flush_color;
	int refcnt;
	int nr_in_flight[WORK_NR_COLORS];
	int nr_active;
	int max_active;
	list_head inactive_works;
	list_head pwqs_node;
	u64 stats[8];
	kthread_work release_work;
};

struct wq_flusher {
	list_head list;
	int flush_color;
	completion done;
};

struct wq_barrier {
	work_struct work;
	completion done;
	task_struct *task;
};
} // namespace

struct workqueue_struct {
	list_head pwqs;
	list_head list;
	mutex wq_mutex;
	int work_color;
	int flush_color;
	int nr_pwqs_to_flush;
	wq_flusher *first_flusher;
	list_head flusher_queue;
	list_head flusher_overflow;
	int nr_drainers;
	int max_active;
	pool_workqueue *dfl_pwq;
	char name[WQ_NAME_LEN];
	unsigned int flags;
	pool_workqueue **cpu_pwq;
};

workqueue_struct *system_wq;
workqueue_struct *system_percpu_wq;
workqueue_struct *system_highpri_wq;
workqueue_struct *system_long_wq;
workqueue_struct *system_unbound_wq;
workqueue_struct *system_dfl_wq;
workqueue_struct *system_freezable_wq;
workqueue_struct *system_power_efficient_wq;
workqueue_struct *system_freezable_power_efficient_wq;

namespace {
DEFINE_MUTEX(wq_pool_mutex);
DEFINE_MUTEX(wq_attach_mutex);
LIST_HEAD(workqueues);
LIST_HEAD(unbound_pools);
DEFINE_IDR(worker_pool_idr);
DEFINE_PER_CPU(worker_pool[NR_STD_WORKER_POOLS], cpu_worker_pools);
cpumask wq_unbound_cpumask;
kmem_cache *pwq_cache;
kthread_worker *pwq_release_worker;
bool wq_online;
DECLARE_WAITQUEUE_HEAD(wq_cancel_waitq);

inline unsigned long work_data(const work_struct *w) { return __atomic_load_n(&w->data, __ATOMIC_ACQUIRE); }
inline void set_work_data(work_struct *w, unsigned long data) { __atomic_store_n(&w->data, data, __ATOMIC_RELEASE); }
inline bool test_and_set_pending(work_struct *w)
{
	return __atomic_fetch_or(&w->data, WORK_STRUCT_PENDING, __ATOMIC_SEQ_CST) & WORK_STRUCT_PENDING;
}
inline int work_color(const work_struct *w) { return (work_data(w) >> WORK_STRUCT_COLOR_SHIFT) & 15; }
inline int next_color(int c) { return (c + 1) % WORK_NR_COLORS; }

inline pool_workqueue *work_pwq(const work_struct *w)
{
	unsigned long d = work_data(w);
	return (d & WORK_STRUCT_PWQ) ? reinterpret_cast<pool_workqueue *>(d & WORK_STRUCT_PWQ_MASK) : nullptr;
}

worker_pool *get_work_pool(const work_struct *w)
{
	unsigned long d = work_data(w);
	if (d & WORK_STRUCT_PWQ)
		return reinterpret_cast<pool_workqueue *>(d & WORK_STRUCT_PWQ_MASK)->pool;
	unsigned long id = d >> WORK_OFFQ_POOL_SHIFT;
	if (id == WORK_OFFQ_POOL_NONE)
		return nullptr;
	return static_cast<worker_pool *>(idr_find(&worker_pool_idr, id));
}

unsigned long pool_id_of(const work_struct *w)
{
	unsigned long d = work_data(w);
	if (d & WORK_STRUCT_PWQ)
		return (unsigned long)reinterpret_cast<pool_workqueue *>(d & WORK_STRUCT_PWQ_MASK)->pool->id;
	return d >> WORK_OFFQ_POOL_SHIFT;
}

void set_work_pwq(work_struct *w, pool_workqueue *pwq, unsigned long extra)
{
	WARN_ON_ONCE(!(work_data(w) & WORK_STRUCT_PENDING));
	set_work_data(w, reinterpret_cast<unsigned long>(pwq) | WORK_STRUCT_PENDING | WORK_STRUCT_PWQ | extra);
}

void set_work_pool_and_clear_pending(work_struct *w, int pool_id)
{
	set_work_data(w, (unsigned long)pool_id << WORK_OFFQ_POOL_SHIFT);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

list_head *busy_bucket(worker_pool *pool, work_struct *w)
{
	u32 h = (u32)reinterpret_cast<unsigned long>(w) * 0x61c88647u;
	return &pool->busy_hash[h >> (32 - BUSY_HASH_ORDER)];
}

worker *find_worker_executing_work(worker_pool *pool, work_struct *w)
{
	worker *wk;
	for_each_entry(wk, busy_bucket(pool, w), hentry)
		if (wk->current_work == w && wk->current_func == w->func)
			return wk;
	return nullptr;
}

worker *current_wq_worker()
{
	if (!in_interrupt() && (current->flags & PF_WQ_WORKER))
		return static_cast<worker *>(kthread_data(current));
	return nullptr;
}

/* ---- Concurrency management ---- */

inline bool need_more_worker(worker_pool *p) { return !list_empty(&p->worklist) && !p->nr_running; }
inline bool may_start_working(worker_pool *p) { return p->nr_idle; }
inline bool keep_working(worker_pool *p) { return !list_empty(&p->worklist) && p->nr_running <= 1; }
inline bool need_to_create_worker(worker_pool *p) { return need_more_worker(p) && !may_start_working(p); }

void worker_set_flags(worker *w, unsigned int flags)
{
	if ((flags & WORKER_NOT_RUNNING) && !(w->flags & WORKER_NOT_RUNNING))
		w->pool->nr_running--;
	w->flags |= flags;
}

void worker_clr_flags(worker *w, unsigned int flags)
{
	unsigned int old = w->flags;
	w->flags &= ~flags;
	if ((flags & WORKER_NOT_RUNNING) && (old & WORKER_NOT_RUNNING) && !(w->flags & WORKER_NOT_RUNNING))
		w->pool->nr_running++;
}

bool kick_pool(worker_pool *pool)
{
	if (list_empty(&pool->idle_list) || !need_more_worker(pool))
		return false;
	worker *w = list_first_entry(&pool->idle_list, worker, entry);
	wake_up_process(w->task);
	return true;
}

void worker_enter_idle(worker *w)
{
	worker_pool *pool = w->pool;
	if (WARN_ON_ONCE(w->flags & WORKER_IDLE))
		return;
	w->flags |= WORKER_IDLE;
	pool->nr_idle++;
	w->last_active = jiffies;
	list_add(&w->entry, &pool->idle_list);
	WARN_ON_ONCE(pool->nr_workers == pool->nr_idle && pool->nr_running);
}

void worker_leave_idle(worker *w)
{
	if (WARN_ON_ONCE(!(w->flags & WORKER_IDLE)))
		return;
	w->flags &= ~WORKER_IDLE;
	w->pool->nr_idle--;
	list_del_init(&w->entry);
}

/* ---- Pool links ---- */

void get_pwq(pool_workqueue *pwq)
{
	WARN_ON_ONCE(pwq->refcnt <= 0);
	pwq->refcnt++;
}

void put_pwq(pool_workqueue *pwq)
{
	if (--pwq->refcnt)
		return;
	// The release sleeps on mutexes; it cannot run under the pool lock.
	kthread_queue_work(pwq_release_worker, &pwq->release_work);
}

void pwq_activate_inactive(pool_workqueue *pwq, work_struct *w)
{
	worker_pool *pool = pwq->pool;
	if (list_empty(&pool->worklist))
		pool->watchdog_ts = jiffies;
	// The barrier linked behind the item moves with it.
	list_head *last = &w->entry;
	while (work_data(container_of(last, work_struct, entry)) & WORK_STRUCT_LINKED)
		last = last->next;
	list_head *first = &w->entry;
	list_head *before = first->prev, *after = last->next;
	before->next = after;
	after->prev = before;
	first->prev = pool->worklist.prev;
	last->next = &pool->worklist;
	pool->worklist.prev->next = first;
	pool->worklist.prev = last;
	__atomic_fetch_and(&w->data, ~WORK_STRUCT_INACTIVE, __ATOMIC_RELAXED);
	pwq->nr_active++;
}

void pwq_activate_first_inactive(pool_workqueue *pwq)
{
	work_struct *w = list_first_entry(&pwq->inactive_works, work_struct, entry);
	pwq_activate_inactive(pwq, w);
}

void pwq_dec_nr_in_flight(pool_workqueue *pwq, unsigned long data)
{
	int color = (data >> WORK_STRUCT_COLOR_SHIFT) & 15;
	if (!(data & WORK_STRUCT_INACTIVE)) {
		pwq->nr_active--;
		if (!list_empty(&pwq->inactive_works) && pwq->nr_active < pwq->max_active)
			pwq_activate_first_inactive(pwq);
	}
	pwq->nr_in_flight[color]--;
	if (color == pwq->flush_color && !pwq->nr_in_flight[color]) {
		pwq->flush_color = -1;
		if (__atomic_sub_fetch(&pwq->wq->nr_pwqs_to_flush, 1, __ATOMIC_ACQ_REL) == 0)
			complete(&pwq->wq->first_flusher->done);
	}
	put_pwq(pwq);
}

void pwq_adjust_max_active(pool_workqueue *pwq)
{
	workqueue_struct *wq = pwq->wq;
	if (pwq->max_active == wq->max_active)
		return;
	unsigned long flags;
	spin_lock_irqsave(&pwq->pool->lock, flags);
	pwq->max_active = wq->max_active;
	while (!list_empty(&pwq->inactive_works) && pwq->nr_active < pwq->max_active)
		pwq_activate_first_inactive(pwq);
	kick_pool(pwq->pool);
	spin_unlock_irqrestore(&pwq->pool->lock, flags);
}

void pwq_release_workfn(kthread_work *rw);

pool_workqueue *alloc_pwq(workqueue_struct *wq, worker_pool *pool)
{
	auto *pwq = static_cast<pool_workqueue *>(kmem_cache_alloc(pwq_cache, GFP_KERNEL));
	if (!pwq)
		return nullptr;
	BUG_ON(reinterpret_cast<unsigned long>(pwq) & WORK_STRUCT_FLAG_MASK);
	memset(pwq, 0, sizeof(*pwq));
	pwq->pool = pool;
	pwq->wq = wq;
	pwq->flush_color = -1;
	pwq->refcnt = 1;
	INIT_LIST_HEAD(&pwq->inactive_works);
	INIT_LIST_HEAD(&pwq->pwqs_node);
	kthread_init_work(&pwq->release_work, pwq_release_workfn);
	return pwq;
}

void link_pwq(pool_workqueue *pwq)
{
	workqueue_struct *wq = pwq->wq;
	if (!list_empty(&pwq->pwqs_node))
		return;
	pwq->work_color = wq->work_color;
	pwq_adjust_max_active(pwq);
	list_add(&pwq->pwqs_node, &wq->pwqs);
}

/* ---- Workers ---- */

int worker_thread(void *arg);

void worker_attach_to_pool(worker *w, worker_pool *pool)
{
	MutexGuard g(&wq_attach_mutex);
	if (pool->flags & POOL_DISASSOCIATED)
		w->flags |= WORKER_UNBOUND;
	else
		kthread_mark_per_cpu(w->task, pool->cpu);
	list_add_tail(&w->node, &pool->workers);
	w->pool = pool;
}

void worker_detach_from_pool(worker *w)
{
	worker_pool *pool = w->pool;
	completion *detach = nullptr;
	{
		MutexGuard g(&wq_attach_mutex);
		kthread_mark_per_cpu(w->task, -1);
		list_del(&w->node);
		w->pool = nullptr;
		if (list_empty(&pool->workers))
			detach = pool->detach_completion;
	}
	w->flags &= ~(WORKER_UNBOUND | WORKER_REBOUND);
	if (detach)
		complete(detach);
}

worker *create_worker(worker_pool *pool)
{
	int id = ida_alloc_range(&pool->worker_ida, 0, 0x7fffffff, GFP_KERNEL);
	if (id < 0) {
		printk(KERN_ERR "workqueue: Failed to allocate a worker ID: %pe\n", ERR_PTR<void>(id));
		return nullptr;
	}
	auto *w = static_cast<worker *>(kzalloc(sizeof(worker), GFP_KERNEL));
	if (!w) {
		printk(KERN_ERR "workqueue: Failed to allocate a worker\n");
		ida_free(&pool->worker_ida, id);
		return nullptr;
	}
	INIT_LIST_HEAD(&w->entry);
	INIT_LIST_HEAD(&w->hentry);
	INIT_LIST_HEAD(&w->scheduled);
	INIT_LIST_HEAD(&w->node);
	w->flags = WORKER_PREP;
	w->current_color = 0x7fffffff;
	w->id = id;

	char id_buf[23];
	if (pool->cpu >= 0)
		snprintf(id_buf, sizeof(id_buf), "%d:%d%s", pool->cpu, id, pool->attrs.nice < 0 ? "H" : "");
	else
		snprintf(id_buf, sizeof(id_buf), "u%d:%d", pool->id, id);
	w->task = kthread_create_on_node(worker_thread, w, pool->node, "kworker/%s", id_buf);
	if (IS_ERR(w->task)) {
		if (PTR_ERR(w->task) == -EINTR)
			printk(KERN_ERR "workqueue: Interrupted when creating a worker thread \"kworker/%s\"\n", id_buf);
		else
			printk(KERN_ERR "workqueue: Failed to create a worker thread: %pe", w->task);
		ida_free(&pool->worker_ida, id);
		kfree(w);
		return nullptr;
	}
	set_user_nice(w->task, pool->attrs.nice);
	kthread_bind_to_mask(w->task, &pool->attrs.cpus);
	worker_attach_to_pool(w, pool);

	unsigned long flags;
	spin_lock_irqsave(&pool->lock, flags);
	pool->nr_workers++;
	worker_enter_idle(w);
	kick_pool(pool);
	wake_up_process(w->task);
	spin_unlock_irqrestore(&pool->lock, flags);
	return w;
}

// Called with the pool lock held; true when this worker did the managing
// (the lock was dropped meanwhile).
bool manage_workers(worker *w)
{
	worker_pool *pool = w->pool;
	if (pool->flags & POOL_MANAGER_ACTIVE)
		return false;
	pool->flags |= POOL_MANAGER_ACTIVE;
	pool->manager = w;
	do {
		spin_unlock_irq(&pool->lock);
		for (;;) {
			if (create_worker(pool) || !need_to_create_worker(pool))
				break;
			set_current_state(TASK_SLEEP_SIGNALS);
			schedule_timeout(CREATE_COOLDOWN);
			if (!need_to_create_worker(pool))
				break;
		}
		spin_lock_irq(&pool->lock);
	} while (need_to_create_worker(pool));
	pool->manager = nullptr;
	pool->flags &= ~POOL_MANAGER_ACTIVE;
	return true;
}

void move_linked_works(work_struct *w, list_head *head, work_struct **nextp)
{
	for (;;) {
		list_head *next = w->entry.next;
		list_move_tail(&w->entry, head);
		if (!(work_data(w) & WORK_STRUCT_LINKED)) {
			if (nextp)
				*nextp = container_of(next, work_struct, entry);
			return;
		}
		w = container_of(next, work_struct, entry);
	}
}

bool assign_work(work_struct *w, worker *wk, work_struct **nextp)
{
	worker_pool *pool = wk->pool;
	worker *collision = find_worker_executing_work(pool, w);
	if (collision) {
		// Never two runs at once: it goes behind the running one.
		move_linked_works(w, &collision->scheduled, nextp);
		return false;
	}
	move_linked_works(w, &wk->scheduled, nextp);
	return true;
}

void process_one_work(worker *wk, work_struct *w)
{
	pool_workqueue *pwq = work_pwq(w);
	worker_pool *pool = wk->pool;
	unsigned long work_data_at_take = work_data(w);

	WARN_ON_ONCE(!(pool->flags & POOL_DISASSOCIATED) && (int)raw_smp_processor_id() != pool->cpu);
	list_add(&wk->hentry, busy_bucket(pool, w));
	wk->current_work = w;
	wk->current_func = w->func;
	wk->current_pwq = pwq;
	wk->current_color = (work_data_at_take >> WORK_STRUCT_COLOR_SHIFT) & 15;
	strscpy(wk->desc, pwq->wq->name, sizeof(wk->desc));
	list_del_init(&w->entry);
	if (pwq->wq->flags & WQ_CPU_INTENSIVE)
		worker_set_flags(wk, WORKER_CPU_INTENSIVE);
	kick_pool(pool);

	WARN_ON_ONCE(!(work_data_at_take & WORK_STRUCT_PENDING));
	set_work_pool_and_clear_pending(w, pool->id);
	pwq->stats[0]++;
	spin_unlock_irq(&pool->lock);

	int pc = preempt_count();
	wk->current_func(w);
	pwq->stats[1]++;
	if (preempt_count() != pc) {
		printk(KERN_ERR "BUG: workqueue leaked atomic, lock or RCU: %s[%d]\n     preempt=0x%08x lock=%d->%d RCU=%d->%d workfn=%ps\n",
		       current->comm, current->pid, preempt_count(), 0, 0, 0, 0, wk->current_func);
		dump_stack();
	}
	cond_resched();

	spin_lock_irq(&pool->lock);
	worker_clr_flags(wk, WORKER_CPU_INTENSIVE);
	wk->last_func = wk->current_func;
	list_del_init(&wk->hentry);
	wk->current_work = nullptr;
	wk->current_func = nullptr;
	wk->current_pwq = nullptr;
	wk->current_color = 0x7fffffff;
	pwq_dec_nr_in_flight(pwq, work_data_at_take);
}

void process_scheduled_works(worker *wk)
{
	wk->pool->watchdog_ts = jiffies;
	while (!list_empty(&wk->scheduled)) {
		work_struct *w = list_first_entry(&wk->scheduled, work_struct, entry);
		process_one_work(wk, w);
	}
}

int worker_thread(void *arg)
{
	auto *wk = static_cast<worker *>(arg);
	worker_pool *pool = wk->pool;
	{
		MutexGuard g(&wq_attach_mutex);
		current->flags |= PF_WQ_WORKER;
	}
	for (;;) {
		spin_lock_irq(&pool->lock);
		if (wk->flags & WORKER_DIE) {
			spin_unlock_irq(&pool->lock);
			{
				MutexGuard g(&wq_attach_mutex);
				current->flags &= ~PF_WQ_WORKER;
			}
			strscpy(current->comm, "kworker/dying", sizeof(current->comm));
			ida_free(&pool->worker_ida, wk->id);
			worker_detach_from_pool(wk);
			kfree(wk);
			return 0;
		}
		worker_leave_idle(wk);
		for (;;) {
			if (!need_more_worker(pool))
				break;
			if (!may_start_working(pool) && manage_workers(wk))
				continue;
			WARN_ON_ONCE(!list_empty(&wk->scheduled));
			worker_clr_flags(wk, WORKER_PREP | WORKER_REBOUND);
			do {
				work_struct *w = list_first_entry(&pool->worklist, work_struct, entry);
				if (assign_work(w, wk, nullptr))
					process_scheduled_works(wk);
			} while (keep_working(pool));
			worker_set_flags(wk, WORKER_PREP);
			break;
		}
		worker_enter_idle(wk);
		__set_current_state(TASK_SLEEP_IDLE);
		spin_unlock_irq(&pool->lock);
		schedule();
	}
}

/* ---- Queueing ---- */

bool is_chained_work(workqueue_struct *wq)
{
	worker *wk = current_wq_worker();
	return wk && wk->current_pwq && wk->current_pwq->wq == wq;
}

void insert_work(pool_workqueue *pwq, work_struct *w, list_head *head, unsigned long extra)
{
	set_work_pwq(w, pwq, extra);
	list_add_tail(&w->entry, head);
	get_pwq(pwq);
}

void __queue_work(int cpu, workqueue_struct *wq, work_struct *w)
{
	int req_cpu = cpu;
	if (unlikely(wq->flags & (__WQ_DESTROYING | __WQ_DRAINING)) && !is_chained_work(wq)) {
		WARN_ONCE(1, "workqueue: cannot queue %ps on wq %s\n", w->func, wq->name);
		return;
	}
retry:
	if (req_cpu == WORK_CPU_UNBOUND)
		cpu = raw_smp_processor_id();
	pool_workqueue *pwq = wq->cpu_pwq[cpu];
	worker_pool *pool = pwq->pool;

	worker_pool *last_pool = get_work_pool(w);
	if (last_pool && last_pool != pool) {
		spin_lock(&last_pool->lock);
		worker *wk = find_worker_executing_work(last_pool, w);
		if (wk && wk->current_pwq->wq == wq) {
			pwq = wk->current_pwq;
			pool = pwq->pool;
			WARN_ON_ONCE(pool != last_pool);
		} else {
			spin_unlock(&last_pool->lock);
			spin_lock(&pool->lock);
		}
	} else {
		spin_lock(&pool->lock);
	}

	if (unlikely(!pwq->refcnt)) {
		if (wq->flags & WQ_UNBOUND) {
			spin_unlock(&pool->lock);
			cpu_relax();
			goto retry;
		}
		WARN_ONCE(1, "workqueue: per-cpu pwq for %s on cpu%d has 0 refcnt", wq->name, cpu);
	}

	if (WARN_ON(!list_empty(&w->entry))) {
		spin_unlock(&pool->lock);
		return;
	}
	pwq->nr_in_flight[pwq->work_color]++;
	unsigned long extra = (unsigned long)pwq->work_color << WORK_STRUCT_COLOR_SHIFT;
	if (pwq->nr_active < pwq->max_active) {
		if (list_empty(&pool->worklist))
			pool->watchdog_ts = jiffies;
		pwq->nr_active++;
		insert_work(pwq, w, &pool->worklist, extra);
		kick_pool(pool);
	} else {
		insert_work(pwq, w, &pwq->inactive_works, extra | WORK_STRUCT_INACTIVE);
	}
	spin_unlock(&pool->lock);
}

void __queue_delayed_work(int cpu, workqueue_struct *wq, delayed_work *dw, unsigned long delay)
{
	WARN_ON_ONCE(!wq);
	WARN_ON_ONCE(dw->timer.function != delayed_work_timer_fn);
	WARN_ON_ONCE(timer_pending(&dw->timer));
	WARN_ON_ONCE(!list_empty(&dw->work.entry));
	if (!delay) {
		__queue_work(cpu, wq, &dw->work);
		return;
	}
	dw->wq = wq;
	dw->cpu = cpu;
	dw->timer.expires = (u32)(jiffies + delay);
	if (cpu == WORK_CPU_UNBOUND)
		add_timer(&dw->timer);
	else
		add_timer_on(&dw->timer, (unsigned int)cpu);
}

// Takes the pending bit: 1 when the item was queued or on its timer (and
// is now taken off), 0 when it was idle, -EAGAIN while it is in transit,
// -ENOENT while another task is cancelling it. Interrupts stay off on
// success.
int try_to_grab_pending(work_struct *w, bool is_dwork, unsigned long *flags)
{
	local_irq_save(*flags);
	if (is_dwork) {
		delayed_work *dw = to_delayed_work(w);
		if (likely(timer_delete(&dw->timer)))
			return 1;
	}
	if (!test_and_set_pending(w))
		return 0;

	worker_pool *pool = get_work_pool(w);
	if (pool) {
		spin_lock(&pool->lock);
		pool_workqueue *pwq = work_pwq(w);
		if (pwq && pwq->pool == pool) {
			unsigned long data = work_data(w);
			if (data & WORK_STRUCT_INACTIVE)
				pwq_activate_inactive(pwq, w);
			list_del_init(&w->entry);
			pwq_dec_nr_in_flight(pwq, work_data(w));
			set_work_data(w, ((unsigned long)pool->id << WORK_OFFQ_POOL_SHIFT) | WORK_STRUCT_PENDING);
			spin_unlock(&pool->lock);
			return 1;
		}
		spin_unlock(&pool->lock);
	}
	local_irq_restore(*flags);
	unsigned long d = work_data(w);
	if (!(d & WORK_STRUCT_PWQ) && (d & WORK_OFFQ_CANCELING))
		return -ENOENT;
	cpu_relax();
	return -EAGAIN;
}

/* ---- Flushing ---- */

void wq_barrier_func(work_struct *w)
{
	wq_barrier *b = container_of(w, wq_barrier, work);
	complete(&b->done);
}

void insert_wq_barrier(pool_workqueue *pwq, wq_barrier *b, work_struct *target, worker *wk)
{
	INIT_WORK(&b->work, wq_barrier_func);
	__atomic_fetch_or(&b->work.data, WORK_STRUCT_PENDING, __ATOMIC_RELAXED);
	init_completion(&b->done);
	b->task = current;
	unsigned long linked = 0;
	list_head *head;
	int color;
	if (wk) {
		head = wk->scheduled.next;
		color = wk->current_color;
	} else {
		unsigned long *bits = &target->data;
		head = target->entry.next;
		linked = work_data(target) & WORK_STRUCT_LINKED;
		color = work_color(target);
		__atomic_fetch_or(bits, WORK_STRUCT_LINKED, __ATOMIC_RELAXED);
	}
	pwq->nr_in_flight[color]++;
	insert_work(pwq, &b->work, head,
		    ((unsigned long)color << WORK_STRUCT_COLOR_SHIFT) | WORK_STRUCT_INACTIVE | linked);
}

bool flush_workqueue_prep_pwqs(workqueue_struct *wq, int flush_color, int work_color)
{
	bool wait = false;
	if (flush_color >= 0) {
		WARN_ON_ONCE(__atomic_load_n(&wq->nr_pwqs_to_flush, __ATOMIC_RELAXED));
		__atomic_store_n(&wq->nr_pwqs_to_flush, 1, __ATOMIC_RELAXED);
	}
	pool_workqueue *pwq;
	for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		worker_pool *pool = pwq->pool;
		spin_lock_irq(&pool->lock);
		if (flush_color >= 0) {
			WARN_ON_ONCE(pwq->flush_color != -1);
			if (pwq->nr_in_flight[flush_color]) {
				pwq->flush_color = flush_color;
				__atomic_fetch_add(&wq->nr_pwqs_to_flush, 1, __ATOMIC_RELAXED);
				wait = true;
			}
		}
		if (work_color >= 0) {
			WARN_ON_ONCE(work_color != next_color(pwq->work_color));
			pwq->work_color = work_color;
		}
		spin_unlock_irq(&pool->lock);
	}
	if (flush_color >= 0 && __atomic_sub_fetch(&wq->nr_pwqs_to_flush, 1, __ATOMIC_ACQ_REL) == 0)
		complete(&wq->first_flusher->done);
	return wait;
}

bool start_flush_work(work_struct *w, wq_barrier *b)
{
	local_irq_disable();
	worker_pool *pool = get_work_pool(w);
	if (!pool) {
		local_irq_enable();
		return false;
	}
	spin_lock(&pool->lock);
	pool_workqueue *pwq = work_pwq(w);
	worker *wk = nullptr;
	if (pwq) {
		if (unlikely(pwq->pool != pool))
			goto already_gone;
	} else {
		wk = find_worker_executing_work(pool, w);
		if (!wk)
			goto already_gone;
		pwq = wk->current_pwq;
	}
	insert_wq_barrier(pwq, b, w, wk);
	spin_unlock_irq(&pool->lock);
	return true;
already_gone:
	spin_unlock_irq(&pool->lock);
	return false;
}

bool __flush_work(work_struct *w)
{
	if (WARN_ON(!wq_online) || WARN_ON(!w->func))
		return false;
	wq_barrier b;
	if (!start_flush_work(w, &b))
		return false;
	wait_for_completion(&b.done);
	return true;
}

/* ---- Cancelling ---- */

struct cwt_wait {
	wait_entry wait;
	work_struct *work;
};

int cwt_wakefn(wait_entry *wait, unsigned int mode, int sync, void *key)
{
	cwt_wait *cwait = container_of(wait, cwt_wait, wait);
	if (cwait->work != key)
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}

void mark_canceling(work_struct *w)
{
	set_work_data(w, (pool_id_of(w) << WORK_OFFQ_POOL_SHIFT) | WORK_OFFQ_CANCELING | WORK_STRUCT_PENDING);
}

bool __cancel_work(work_struct *w, bool is_dwork)
{
	unsigned long flags;
	int ret;
	do {
		ret = try_to_grab_pending(w, is_dwork, &flags);
	} while (ret == -EAGAIN);
	if (ret < 0)
		return false;
	set_work_pool_and_clear_pending(w, (int)pool_id_of(w));
	local_irq_restore(flags);
	return ret;
}

bool __cancel_work_sync(work_struct *w, bool is_dwork)
{
	unsigned long flags;
	int ret;
	do {
		ret = try_to_grab_pending(w, is_dwork, &flags);
		if (ret == -ENOENT) {
			cwt_wait cwait;
			init_wait_entry(&cwait.wait, 0);
			cwait.wait.func = cwt_wakefn;
			cwait.work = w;
			prepare_to_wait_exclusive(&wq_cancel_waitq, &cwait.wait, TASK_SLEEP_NOSIGNALS);
			unsigned long d = work_data(w);
			if (!(d & WORK_STRUCT_PWQ) && (d & WORK_OFFQ_CANCELING))
				schedule();
			finish_wait(&wq_cancel_waitq, &cwait.wait);
		}
	} while (unlikely(ret < 0));

	mark_canceling(w);
	local_irq_restore(flags);
	if (wq_online)
		__flush_work(w);
	WARN_ON_ONCE(!(work_data(w) & WORK_STRUCT_PENDING));
	set_work_data(w, WORK_STRUCT_NO_POOL);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (waitqueue_active(&wq_cancel_waitq))
		__wake_up(&wq_cancel_waitq, TASK_ANY_SLEEP, 1, w);
	return ret;
}

/* ---- Pools ---- */

int init_worker_pool(worker_pool *pool)
{
	spin_lock_init(&pool->lock);
	pool->id = -1;
	pool->cpu = -1;
	pool->node = -1;
	pool->flags = POOL_DISASSOCIATED;
	pool->watchdog_ts = jiffies;
	INIT_LIST_HEAD(&pool->worklist);
	INIT_LIST_HEAD(&pool->idle_list);
	for (auto &b : pool->busy_hash)
		INIT_LIST_HEAD(&b);
	INIT_LIST_HEAD(&pool->workers);
	INIT_LIST_HEAD(&pool->hash_node);
	ida_init(&pool->worker_ida);
	cpumask_copy(&pool->attrs.cpus, cpu_possible_mask);
	pool->refcnt = 1;
	return 0;
}

int worker_pool_assign_id(worker_pool *pool)
{
	int id = idr_alloc(&worker_pool_idr, pool, 0, (int)WORK_OFFQ_POOL_NONE, GFP_KERNEL);
	if (id >= 0)
		pool->id = id;
	return id < 0 ? id : 0;
}

// Unbound pools are shared by every workqueue with the same attributes.
worker_pool *get_unbound_pool(const wq_attrs *attrs)
{
	worker_pool *pool;
	for_each_entry(pool, &unbound_pools, hash_node) {
		if (pool->attrs.nice == attrs->nice && cpumask_equal(&pool->attrs.cpus, &attrs->cpus)) {
			pool->refcnt++;
			return pool;
		}
	}
	pool = static_cast<worker_pool *>(kzalloc(sizeof(*pool), GFP_KERNEL));
	if (!pool || init_worker_pool(pool)) {
		kfree(pool);
		return nullptr;
	}
	pool->attrs = *attrs;
	if (worker_pool_assign_id(pool) || (wq_online && !create_worker(pool))) {
		if (pool->id >= 0)
			idr_remove(&worker_pool_idr, (unsigned long)pool->id);
		kfree(pool);
		return nullptr;
	}
	list_add(&pool->hash_node, &unbound_pools);
	return pool;
}

void put_unbound_pool(worker_pool *pool)
{
	if (--pool->refcnt)
		return;
	WARN_ON(!(pool->flags & POOL_DISASSOCIATED) || !list_empty(&pool->worklist));
	idr_remove(&worker_pool_idr, (unsigned long)pool->id);
	list_del_init(&pool->hash_node);

	DECLARE_COMPLETION(detach);
	{
		MutexGuard g(&wq_attach_mutex);
		spin_lock_irq(&pool->lock);
		while (!list_empty(&pool->idle_list)) {
			worker *w = list_first_entry(&pool->idle_list, worker, entry);
			list_del_init(&w->entry);
			pool->nr_workers--;
			pool->nr_idle--;
			w->flags |= WORKER_DIE;
			wake_up_process(w->task);
		}
		WARN_ON(pool->nr_workers || pool->nr_idle);
		spin_unlock_irq(&pool->lock);
		if (!list_empty(&pool->workers))
			pool->detach_completion = &detach;
	}
	if (pool->detach_completion)
		wait_for_completion(pool->detach_completion);
	synchronize_rcu();
	kfree(pool);
}

void pwq_release_workfn(kthread_work *rw)
{
	pool_workqueue *pwq = container_of(rw, pool_workqueue, release_work);
	workqueue_struct *wq = pwq->wq;
	bool is_last = false;
	if (!list_empty(&pwq->pwqs_node)) {
		MutexGuard g(&wq->wq_mutex);
		list_del_init(&pwq->pwqs_node);
		is_last = list_empty(&wq->pwqs);
	}
	if (wq->flags & WQ_UNBOUND) {
		MutexGuard g(&wq_pool_mutex);
		put_unbound_pool(pwq->pool);
	}
	synchronize_rcu();
	kmem_cache_free(pwq_cache, pwq);
	if (is_last) {
		kfree(wq->cpu_pwq);
		kfree(wq);
	}
}

int alloc_and_link_pwqs(workqueue_struct *wq)
{
	unsigned int cpu;
	if (!(wq->flags & WQ_UNBOUND)) {
		bool highpri = wq->flags & WQ_HIGHPRI;
		for_each_possible_cpu(cpu) {
			worker_pool *pool = &per_cpu(cpu_worker_pools, cpu)[highpri ? 1 : 0];
			pool_workqueue *pwq = alloc_pwq(wq, pool);
			if (!pwq)
				return -ENOMEM;
			wq->cpu_pwq[cpu] = pwq;
			MutexGuard g(&wq->wq_mutex);
			link_pwq(pwq);
		}
		return 0;
	}
	// One pod of every CPU: every CPU's slot holds the default link, which
	// also keeps ordered workqueues in order.
	wq_attrs attrs{};
	attrs.nice = (wq->flags & WQ_HIGHPRI) ? -20 : 0;
	cpumask_copy(&attrs.cpus, &wq_unbound_cpumask);
	MutexGuard g(&wq_pool_mutex);
	worker_pool *pool = get_unbound_pool(&attrs);
	if (!pool)
		return -ENOMEM;
	pool_workqueue *pwq = alloc_pwq(wq, pool);
	if (!pwq) {
		put_unbound_pool(pool);
		return -ENOMEM;
	}
	wq->dfl_pwq = pwq;
	for_each_possible_cpu(cpu)
		wq->cpu_pwq[cpu] = pwq;
	{
		MutexGuard gw(&wq->wq_mutex);
		link_pwq(pwq);
	}
	if ((wq->flags & __WQ_ORDERED) && !(wq->pwqs.next == &pwq->pwqs_node && wq->pwqs.prev == &pwq->pwqs_node))
		printk(KERN_WARNING "ordering guarantee broken for workqueue %s\n", wq->name);
	return 0;
}

void free_unlinked_pwqs(workqueue_struct *wq)
{
	unsigned int cpu;
	if (wq->flags & WQ_UNBOUND) {
		if (wq->dfl_pwq) {
			list_del_init(&wq->dfl_pwq->pwqs_node);
			MutexGuard g(&wq_pool_mutex);
			put_unbound_pool(wq->dfl_pwq->pool);
			kmem_cache_free(pwq_cache, wq->dfl_pwq);
		}
		return;
	}
	for_each_possible_cpu(cpu)
		if (wq->cpu_pwq[cpu]) {
			list_del_init(&wq->cpu_pwq[cpu]->pwqs_node);
			kmem_cache_free(pwq_cache, wq->cpu_pwq[cpu]);
		}
}

void init_cpu_pools()
{
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		for (unsigned int i = 0; i < NR_STD_WORKER_POOLS; i++) {
			worker_pool *pool = &per_cpu(cpu_worker_pools, cpu)[i];
			init_worker_pool(pool);
			pool->cpu = (int)cpu;
			cpumask_clear(&pool->attrs.cpus);
			cpumask_set_cpu(cpu, &pool->attrs.cpus);
			pool->attrs.nice = i ? -20 : 0;
			pool->node = 0;
			if (worker_pool_assign_id(pool))
				panic("workqueue: cannot register the pool of CPU %u", cpu);
		}
	}
}
} // namespace

/* ---- Public interface ---- */

const char *workqueue_name(const workqueue_struct *wq) { return wq->name; }
int workqueue_max_active(const workqueue_struct *wq) { return wq->max_active; }
unsigned int workqueue_flags(const workqueue_struct *wq) { return wq->flags; }

workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	wq_params p;
	va_list args;
	va_start(args, max_active);
	wq_resolve_params(&p, fmt, flags, max_active, args);
	va_end(args);

	auto *wq = static_cast<workqueue_struct *>(kzalloc(sizeof(workqueue_struct), GFP_KERNEL));
	if (!wq)
		return nullptr;
	memcpy(wq->name, p.name, sizeof(wq->name));
	wq->flags = p.flags;
	wq->max_active = p.max_active;
	INIT_LIST_HEAD(&wq->pwqs);
	INIT_LIST_HEAD(&wq->list);
	__mutex_init(&wq->wq_mutex, "&wq->mutex", nullptr);
	INIT_LIST_HEAD(&wq->flusher_queue);
	INIT_LIST_HEAD(&wq->flusher_overflow);
	wq->cpu_pwq = static_cast<pool_workqueue **>(kcalloc(nr_cpu_ids, sizeof(pool_workqueue *), GFP_KERNEL));
	if (!wq->cpu_pwq) {
		kfree(wq);
		return nullptr;
	}
	if (alloc_and_link_pwqs(wq)) {
		free_unlinked_pwqs(wq);
		kfree(wq->cpu_pwq);
		kfree(wq);
		return nullptr;
	}
	MutexGuard g(&wq_pool_mutex);
	list_add_tail(&wq->list, &workqueues);
	return wq;
}

void workqueue_set_max_active(workqueue_struct *wq, int max_active)
{
	if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
		return;
	max_active = wq_clamp_max_active(max_active, wq->name);
	MutexGuard g(&wq->wq_mutex);
	wq->flags &= ~__WQ_ORDERED;
	wq->max_active = max_active;
	pool_workqueue *pwq;
	for_each_entry(pwq, &wq->pwqs, pwqs_node)
		pwq_adjust_max_active(pwq);
}

bool queue_work_on(int cpu, workqueue_struct *wq, work_struct *work)
{
	unsigned long flags;
	local_irq_save(flags);
	bool ret = false;
	if (!test_and_set_pending(work)) {
		__queue_work(cpu, wq, work);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}

bool queue_work_node(int node, workqueue_struct *wq, work_struct *work)
{
	WARN_ON_ONCE(!(wq->flags & WQ_UNBOUND));
	int cpu = node == 0 ? (int)raw_smp_processor_id() : WORK_CPU_UNBOUND;
	return queue_work_on(cpu, wq, work);
}

bool schedule_work(work_struct *work) { return queue_work(system_wq, work); }

void delayed_work_timer_fn(wheel_timer *t)
{
	delayed_work *dw = container_of(t, delayed_work, timer);
	__queue_work(dw->cpu, dw->wq, &dw->work);
}

bool queue_delayed_work_on(int cpu, workqueue_struct *wq, delayed_work *dw, unsigned long delay)
{
	unsigned long flags;
	local_irq_save(flags);
	bool ret = false;
	if (!test_and_set_pending(&dw->work)) {
		__queue_delayed_work(cpu, wq, dw, delay);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}

bool mod_delayed_work_on(int cpu, workqueue_struct *wq, delayed_work *dw, unsigned long delay)
{
	unsigned long flags;
	int ret;
	do {
		ret = try_to_grab_pending(&dw->work, true, &flags);
	} while (unlikely(ret == -EAGAIN));
	if (likely(ret >= 0)) {
		__queue_delayed_work(cpu, wq, dw, delay);
		local_irq_restore(flags);
	}
	return ret;
}

bool flush_work(work_struct *work) { return __flush_work(work); }

bool flush_delayed_work(delayed_work *dw)
{
	local_irq_disable();
	if (timer_delete_sync(&dw->timer))
		__queue_work(dw->cpu, dw->wq, &dw->work);
	local_irq_enable();
	return flush_work(&dw->work);
}

bool cancel_work(work_struct *work) { return __cancel_work(work, false); }
bool cancel_work_sync(work_struct *work) { return __cancel_work_sync(work, false); }
bool cancel_delayed_work(delayed_work *dw) { return __cancel_work(&dw->work, true); }
bool cancel_delayed_work_sync(delayed_work *dw) { return __cancel_work_sync(&dw->work, true); }

void __flush_workqueue(workqueue_struct *wq)
{
	if (WARN_ON(!wq_online))
		return;
	wq_flusher this_flusher;
	INIT_LIST_HEAD(&this_flusher.list);
	this_flusher.flush_color = -1;
	init_completion(&this_flusher.done);

	mutex_lock(&wq->wq_mutex);
	int next = next_color(wq->work_color);
	if (next != wq->flush_color) {
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow));
		this_flusher.flush_color = wq->work_color;
		wq->work_color = next;
		if (!wq->first_flusher) {
			WARN_ON_ONCE(wq->flush_color != this_flusher.flush_color);
			wq->first_flusher = &this_flusher;
			if (!flush_workqueue_prep_pwqs(wq, wq->flush_color, wq->work_color)) {
				wq->flush_color = next;
				wq->first_flusher = nullptr;
				mutex_unlock(&wq->wq_mutex);
				return;
			}
		} else {
			WARN_ON_ONCE(wq->flush_color == this_flusher.flush_color);
			list_add_tail(&this_flusher.list, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}
	} else {
		list_add_tail(&this_flusher.list, &wq->flusher_overflow);
	}
	mutex_unlock(&wq->wq_mutex);

	wait_for_completion(&this_flusher.done);

	// The leading flusher hands the role on.
	if (READ_ONCE(wq->first_flusher) != &this_flusher)
		return;
	MutexGuard g(&wq->wq_mutex);
	if (wq->first_flusher != &this_flusher)
		return;
	wq->first_flusher = nullptr;
	WARN_ON_ONCE(!list_empty(&this_flusher.list));
	WARN_ON_ONCE(wq->flush_color != this_flusher.flush_color);
	for (;;) {
		wq_flusher *f, *tmp;
		for (f = list_entry(wq->flusher_queue.next, wq_flusher, list); &f->list != &wq->flusher_queue; f = tmp) {
			tmp = list_entry(f->list.next, wq_flusher, list);
			if (f->flush_color != wq->flush_color)
				break;
			list_del_init(&f->list);
			complete(&f->done);
		}
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow) && wq->flush_color != next_color(wq->work_color));
		wq->flush_color = next_color(wq->flush_color);
		if (!list_empty(&wq->flusher_overflow)) {
			for_each_entry(f, &wq->flusher_overflow, list)
				f->flush_color = wq->work_color;
			wq->work_color = next_color(wq->work_color);
			while (!list_empty(&wq->flusher_overflow))
				list_move_tail(wq->flusher_overflow.next, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}
		if (list_empty(&wq->flusher_queue)) {
			WARN_ON_ONCE(wq->flush_color != wq->work_color);
			break;
		}
		WARN_ON_ONCE(wq->flush_color == wq->work_color);
		f = list_first_entry(&wq->flusher_queue, wq_flusher, list);
		WARN_ON_ONCE(wq->flush_color != f->flush_color);
		list_del_init(&f->list);
		wq->first_flusher = f;
		if (flush_workqueue_prep_pwqs(wq, wq->flush_color, -1))
			break;
		wq->first_flusher = nullptr;
	}
}

void drain_workqueue(workqueue_struct *wq)
{
	unsigned int flush_cnt = 0;
	{
		MutexGuard g(&wq->wq_mutex);
		if (!wq->nr_drainers++)
			wq->flags |= __WQ_DRAINING;
	}
	for (;;) {
		__flush_workqueue(wq);
		MutexGuard g(&wq->wq_mutex);
		bool drained = true;
		pool_workqueue *pwq;
		for_each_entry(pwq, &wq->pwqs, pwqs_node) {
			spin_lock_irq(&pwq->pool->lock);
			if (pwq->nr_active || !list_empty(&pwq->inactive_works))
				drained = false;
			spin_unlock_irq(&pwq->pool->lock);
			if (!drained)
				break;
		}
		if (drained) {
			if (!--wq->nr_drainers)
				wq->flags &= ~__WQ_DRAINING;
			return;
		}
		if (++flush_cnt == 10 || (flush_cnt % 100 == 0 && flush_cnt <= 1000))
			printk(KERN_WARNING "workqueue %s: %s() isn't complete after %u tries\n", wq->name,
			       "drain_workqueue", flush_cnt);
	}
}

void destroy_workqueue(workqueue_struct *wq)
{
	{
		MutexGuard g(&wq->wq_mutex);
		wq->flags |= __WQ_DESTROYING;
	}
	drain_workqueue(wq);

	{
		MutexGuard gp(&wq_pool_mutex);
		MutexGuard g(&wq->wq_mutex);
		pool_workqueue *pwq;
		for_each_entry(pwq, &wq->pwqs, pwqs_node) {
			spin_lock_irq(&pwq->pool->lock);
			bool busy = pwq->nr_active || !list_empty(&pwq->inactive_works) ||
				    (pwq != wq->dfl_pwq && pwq->refcnt > 1);
			for (int c = 0; c < (int)WORK_NR_COLORS; c++)
				busy |= pwq->nr_in_flight[c] != 0;
			spin_unlock_irq(&pwq->pool->lock);
			if (busy) {
				WARN_ON(1);
				printk(KERN_WARNING "%s: %s has the following busy pwq\n", "destroy_workqueue", wq->name);
				printk(KERN_INFO "  pwq %d: active=%d refcnt=%d\n", pwq->pool->id, pwq->nr_active,
				       pwq->refcnt);
				return;
			}
		}
		list_del_init(&wq->list);
	}

	// Dropping the slots' references releases the links, and the last
	// link's release frees the workqueue.
	unsigned int cpu;
	pool_workqueue *dfl = wq->dfl_pwq;
	wq->dfl_pwq = nullptr;
	for_each_possible_cpu(cpu) {
		pool_workqueue *pwq = __atomic_exchange_n(&wq->cpu_pwq[cpu], nullptr, __ATOMIC_ACQ_REL);
		if (!pwq || pwq == dfl)
			continue;
		spin_lock_irq(&pwq->pool->lock);
		put_pwq(pwq);
		spin_unlock_irq(&pwq->pool->lock);
	}
	if (dfl) {
		spin_lock_irq(&dfl->pool->lock);
		put_pwq(dfl);
		spin_unlock_irq(&dfl->pool->lock);
	}
}

unsigned int work_busy(work_struct *work)
{
	unsigned int ret = 0;
	if (work_pending(work))
		ret |= WORK_BUSY_PENDING;
	unsigned long flags;
	local_irq_save(flags);
	worker_pool *pool = get_work_pool(work);
	if (pool) {
		spin_lock(&pool->lock);
		if (find_worker_executing_work(pool, work))
			ret |= WORK_BUSY_RUNNING;
		spin_unlock(&pool->lock);
	}
	local_irq_restore(flags);
	return ret;
}

bool workqueue_congested(int cpu, workqueue_struct *wq)
{
	preempt_disable();
	if (cpu == WORK_CPU_UNBOUND)
		cpu = smp_processor_id();
	bool ret = !list_empty(&wq->cpu_pwq[cpu]->inactive_works);
	preempt_enable();
	return ret;
}

work_struct *current_work()
{
	worker *wk = current_wq_worker();
	return wk ? wk->current_work : nullptr;
}

bool current_is_workqueue_rescuer()
{
	worker *wk = current_wq_worker();
	return wk && wk->rescue_wq;
}

void set_worker_desc(const char *fmt, ...)
{
	worker *wk = current_wq_worker();
	if (!wk)
		return;
	va_list args;
	va_start(args, fmt);
	vsnprintf(wk->desc, sizeof(wk->desc), fmt, args);
	va_end(args);
}

namespace {
struct work_for_cpu {
	work_struct work;
	long (*fn)(void *);
	void *arg;
	long ret;
};

void work_for_cpu_fn(work_struct *work)
{
	work_for_cpu *wfc = container_of(work, work_for_cpu, work);
	wfc->ret = wfc->fn(wfc->arg);
}
} // namespace

long work_on_cpu_key(int cpu, long (*fn)(void *), void *arg, void *)
{
	work_for_cpu wfc{};
	INIT_WORK(&wfc.work, work_for_cpu_fn);
	wfc.fn = fn;
	wfc.arg = arg;
	queue_work_on(cpu, system_percpu_wq, &wfc.work);
	flush_work(&wfc.work);
	return wfc.ret;
}

int execute_in_process_context(work_func_t fn, execute_work *ew)
{
	if (!in_interrupt()) {
		fn(&ew->work);
		return 0;
	}
	INIT_WORK(&ew->work, fn);
	schedule_work(&ew->work);
	return 1;
}

void wq_worker_sleeping(task_struct *task)
{
	auto *wk = static_cast<worker *>(kthread_data(task));
	if (wk->flags & WORKER_NOT_RUNNING || wk->sleeping)
		return;
	wk->sleeping = 1;
	worker_pool *pool = wk->pool;
	unsigned long flags;
	spin_lock_irqsave(&pool->lock, flags);
	if (!(wk->flags & WORKER_NOT_RUNNING)) {
		pool->nr_running--;
		if (kick_pool(pool) && wk->current_pwq)
			wk->current_pwq->stats[4]++;
	}
	spin_unlock_irqrestore(&pool->lock, flags);
}

void wq_worker_running(task_struct *task)
{
	auto *wk = static_cast<worker *>(kthread_data(task));
	if (!READ_ONCE(wk->sleeping))
		return;
	preempt_disable();
	if (!(wk->flags & WORKER_NOT_RUNNING))
		wk->pool->nr_running++;
	preempt_enable();
	wk->sleeping = 0;
}

work_func_t wq_worker_last_func(task_struct *task)
{
	return static_cast<worker *>(kthread_data(task))->last_func;
}

void workqueue_init_early()
{
	cpumask_copy(&wq_unbound_cpumask, cpu_possible_mask);
	pwq_cache = kmem_cache_create("pool_workqueue", sizeof(pool_workqueue), 256, 0, nullptr);
	BUG_ON(!pwq_cache);
	init_cpu_pools();

	system_wq = alloc_workqueue("events", 0, 0);
	system_percpu_wq = alloc_workqueue("events", 0, 0);
	system_highpri_wq = alloc_workqueue("events_highpri", WQ_HIGHPRI, 0);
	system_long_wq = alloc_workqueue("events_long", 0, 0);
	system_unbound_wq = alloc_workqueue("events_unbound", WQ_UNBOUND, WQ_MAX_ACTIVE);
	system_dfl_wq = alloc_workqueue("events_unbound", WQ_UNBOUND, WQ_MAX_ACTIVE);
	system_freezable_wq = alloc_workqueue("events_freezable", WQ_FREEZABLE, 0);
	system_power_efficient_wq = alloc_workqueue("events_power_efficient", WQ_POWER_EFFICIENT, 0);
	system_freezable_power_efficient_wq =
		alloc_workqueue("events_freezable_power_efficient", WQ_FREEZABLE | WQ_POWER_EFFICIENT, 0);
	BUG_ON(!system_wq || !system_percpu_wq || !system_highpri_wq || !system_long_wq || !system_unbound_wq ||
	       !system_dfl_wq || !system_freezable_wq || !system_power_efficient_wq ||
	       !system_freezable_power_efficient_wq);
}

void workqueue_init()
{
	pwq_release_worker = kthread_create_worker(0, "pool_workqueue_release");
	BUG_ON(IS_ERR(pwq_release_worker));

	MutexGuard g(&wq_pool_mutex);
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		for (unsigned int i = 0; i < NR_STD_WORKER_POOLS; i++) {
			worker_pool *pool = &per_cpu(cpu_worker_pools, cpu)[i];
			pool->flags &= ~POOL_DISASSOCIATED;
			BUG_ON(!create_worker(pool));
		}
	}
	worker_pool *pool;
	for_each_entry(pool, &unbound_pools, hash_node)
		BUG_ON(!create_worker(pool));
	wq_online = true;
}
} // namespace vorix

namespace vorix {
// For the start-up checks: the workers of a CPU's pool, -1 when the pool
// was never registered.
int workqueue_cpu_pool_workers(unsigned int cpu, bool highpri)
{
	worker_pool *pool = &per_cpu(cpu_worker_pools, cpu)[highpri ? 1 : 0];
	if (pool->id < 0 || idr_find(&worker_pool_idr, (unsigned long)pool->id) != pool)
		return -1;
	unsigned long flags;
	spin_lock_irqsave(&pool->lock, flags);
	int n = pool->nr_workers;
	spin_unlock_irqrestore(&pool->lock, flags);
	return n;
}
} // namespace vorix
