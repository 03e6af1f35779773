// Tree RCU's private interfaces: its parameters and the shape of the node
// tree, shared by the files of kernel/rcu.
#pragma once
#include <vorix/compiler.h>
#include <vorix/rcu_segcblist.h>
#include <vorix/spinlock.h>
#include <vorix/swait.h>

namespace vorix {
// The "rcutree." parameters.
extern long rcu_blimit;
extern long rcu_qhimark;
extern long rcu_qlowmark;
extern long rcu_qovld;
extern long rcu_resched_ns;
extern int rcu_divisor;
extern unsigned long jiffies_till_first_fqs;
extern unsigned long jiffies_till_next_fqs;
extern unsigned long jiffies_till_sched_qs;
extern unsigned long jiffies_to_sched_qs;
extern bool rcu_kick_kthreads;
extern bool sysrq_rcu;
extern int rcu_delay_page_cache_fill_msec;
extern int rcu_min_cached_objs;
extern int gp_preinit_delay;
extern int gp_init_delay;
extern int gp_cleanup_delay;
extern int kthread_prio;
extern int rcu_fanout_leaf;
extern bool rcu_fanout_exact;
extern bool use_softirq;
extern bool dump_tree;

// Built for at most 8 CPUs with 16 to a leaf: one node, root and leaf.
inline constexpr int RCU_BUILT_FANOUT_LEAF = 16;
inline constexpr int RCU_BUILT_NR_CPUS = 8;
inline constexpr int RCU_MAX_NODES = 1;
extern int rcu_num_lvls;
extern int rcu_num_nodes;
extern int num_rcu_lvl[2];

// The overload level in force: -1 until start-up derives it.
extern long qovld_calc;

void sanitize_kthread_prio();
void rcu_sanitize_page_cache_fill();
void rcu_init_tree_shape();
void rcu_derive_sched_qs_delay();
void rcu_bootup_announce_oddness();
void rcu_compute_qovld();
int rcu_get_gp_kthreads_prio();

struct task_struct;

// gp_flags bits.
enum : unsigned short {
	RCU_GP_FLAG_INIT = 0x1, // a new grace period is requested
	RCU_GP_FLAG_FQS = 0x2,  // a forcing scan is requested at once
	RCU_GP_FLAG_OVLD = 0x4, // callback overload (the thread's own wait flag)
};

struct rcu_node {
	spinlock_t lock;
	unsigned long gp_seq;
	unsigned long gp_seq_needed;
	unsigned long completedqs;
	unsigned long qsmask;
	unsigned long rcu_gp_init_mask;
	unsigned long qsmaskinit;
	unsigned long qsmaskinitnext;
	unsigned long expmask;
	unsigned long expmaskinit;
	unsigned long expmaskinitnext;
	unsigned long cbovldmask;
	unsigned long ffmask;
	unsigned long grpmask;
	int grplo;
	int grphi;
	unsigned char grpnum;
	unsigned char level;
	bool keep_for_blocked;
	rcu_node *parent;
	spinlock_t fqslock;
};

struct rcu_cpu_data {
	unsigned long gp_seq;
	unsigned long gp_seq_needed;
	struct {
		bool norm;
		bool exp;
	} qs_owed;
	bool core_wants_qs;
	bool beenonline;
	bool gpwrap;
	bool rcu_started;
	rcu_node *mynode;
	unsigned long grpmask;
	unsigned long gp_ticks;
	rcu_segcblist cblist;
	unsigned long last_resched_ask;
	// The stall check's own number, kept from wrapping like gp_seq.
	unsigned long stall_iw_gp_seq;
	int cpu;
};

struct rcu_state {
	rcu_node node[RCU_MAX_NODES];
	rcu_node *level[2];
	int ncpus;
	int online_cpu_count;
	unsigned long gp_seq;
	unsigned long gp_max;
	task_struct *gp_thread;
	unsigned short gp_flags;
	unsigned short gp_state;
	unsigned long gp_wake_time;
	unsigned long gp_wake_seq;
	unsigned long gp_seq_polled;
	unsigned long polled_gp_snap;
	unsigned long polled_exp_snap;
	unsigned long gp_req_activity;
	unsigned long exp_gp_seq;
	swait_queue_head gp_wq;
	const char *name;
};
extern struct rcu_state rcu_state;

inline rcu_node *rcu_get_root() { return &rcu_state.node[0]; }
inline bool rcu_is_leaf_node(const rcu_node *rnp) { return rnp->level == rcu_num_lvls - 1; }

// The grace-period request side.
bool rcu_request_gp(rcu_node *start, rcu_cpu_data *rdp, unsigned long s);
bool __rcu_cpu_note_gp(rcu_node *rnp, rcu_cpu_data *rdp);
void rcu_cpu_note_gp(rcu_cpu_data *rdp);
bool rcu_cbs_assign_gp(rcu_node *rnp, rcu_cpu_data *rdp);
void rcu_cbs_assign_gp_unlocked(rcu_node *rnp, rcu_cpu_data *rdp);
bool rcu_cbs_promote(rcu_node *rnp, rcu_cpu_data *rdp);
void rcu_check_gp_wrap(rcu_node *rnp, rcu_cpu_data *rdp);
// The polled counter: counts every kind of grace period, so that a cookie
// from it completes whichever kind ends first. The _locked forms run under
// the root's lock.
void rcu_poll_gp_seq_start_locked(unsigned long *snap);
void rcu_poll_gp_seq_end_locked(unsigned long *snap);
void rcu_poll_gp_seq_start(unsigned long *snap);
void rcu_poll_gp_seq_end(unsigned long *snap);

struct rcu_full_cookie {
	unsigned long norm;
	unsigned long exp;
};
unsigned long get_state_synchronize_rcu();
bool poll_state_synchronize_rcu(unsigned long cookie);
void get_state_synchronize_rcu_full(rcu_full_cookie *out);
void get_completed_synchronize_rcu_full(rcu_full_cookie *out);
bool poll_state_synchronize_rcu_full(const rcu_full_cookie *cookie);

// Wakes the grace-period thread when work is flagged; it lives with the
// thread itself.
void rcu_gp_thread_kick();
} // namespace vorix
