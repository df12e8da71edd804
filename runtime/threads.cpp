/*
 * Schedules guest threads by parking their host threads on semaphores and waking one when it is
 * its turn to run. Creation leaves a host thread parked, starting it links its record into the run
 * queue or signals it directly, and a switch signals the next thread before the caller waits on
 * its own semaphore. The host context pointer in the guest record ties the two sides together, and
 * a woken thread compares it with its own context to learn whether it still owns the record.
 * Finished contexts pass through a queue to a cleaner thread, which joins and deletes them.
 */
#include "runtime/threads.h"

#include "runtime/concurrent_queue.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/callbacks.h"
#include "runtime/guest_memory.h"
#include "runtime/host_thread.h"
#include "runtime/lookup.h"
#include "runtime/message_queue.h"

namespace vantorelium {

namespace {

// Head of the run queue (guest address of the first OSThread, 0 when empty). Touched only by the
// thread that runs guest code.
int32_t run_queue_head = 0;

thread_local bool tls_is_game_thread = false;
// Zero marks a host thread that is not running a guest thread; osStartThread picks its path by
// this value.
thread_local uint32_t tls_current_guest_thread = 0;

// Never destroyed: finished game threads may still post into it while the process ends.
moodycamel::BlockingConcurrentQueue<UltraThreadContext*>& finished_thread_queue() {
    static auto* queue = new moodycamel::BlockingConcurrentQueue<UltraThreadContext*>();
    return *queue;
}

std::thread& cleaner_thread() {
    // Kept on the heap and never destroyed, because the destructor of a std::thread that is still
    // joinable ends the process.
    static auto* thread = new std::thread();
    return *thread;
}

struct EntryOverride {
    uint32_t address;
    recomp_func_t function;
};
std::mutex& override_mutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::vector<EntryOverride>& overrides() {
    static auto* v = new std::vector<EntryOverride>();
    return *v;
}

// The lock covers the search alone. The function pointer is returned by value, so the entry can
// run for a long time without blocking registration.
recomp_func_t find_entry_override(uint32_t address) {
    std::lock_guard<std::mutex> lock(override_mutex());
    for (const auto& o : overrides()) {
        if (o.address == address) {
            return o.function;
        }
    }
    return nullptr;
}

int64_t field(uint32_t thread, uint32_t offset) { return guest_addr(thread + offset); }

void set_thread_next(uint8_t* rdram, uint32_t thread, uint32_t next) {
    mem_write_u32(rdram, field(thread, os_thread::kNext), next);
}
// The queue value is 0 for none, kRunQueue for the run queue, or the guest address of a head word.
void set_thread_queue(uint8_t* rdram, uint32_t thread, int32_t queue) {
    mem_write_u32(rdram, field(thread, os_thread::kQueue), static_cast<uint32_t>(queue));
}
void set_thread_runnable(uint8_t* rdram, uint32_t thread, uint16_t value) {
    mem_write_u16(rdram, field(thread, os_thread::kRunnable), value);
}
void set_thread_host_context(uint8_t* rdram, uint32_t thread, UltraThreadContext* context) {
    // The pointer fills two guest words, so all 8 bytes are range-checked, and memcpy avoids
    // relying on 8-byte alignment of the record.
    uint8_t* p = guest_range_checked(rdram, field(thread, os_thread::kHostContext), 8);
    std::memcpy(p, &context, sizeof(context));
}

// A link of a thread chain: the run queue's host head, or a guest word (a queue's head word or
// a thread's `next`).
constexpr int64_t kRunQueueLink = std::numeric_limits<int64_t>::min();

int64_t head_link(int32_t queue) { return queue == kRunQueue ? kRunQueueLink : guest_addr(static_cast<uint32_t>(queue)); }

// Together with write_link this lets the insert, pop and remove code treat the host-side head and
// links in guest memory alike.
uint32_t read_link(uint8_t* rdram, int64_t link) {
    return link == kRunQueueLink ? static_cast<uint32_t>(run_queue_head) : mem_read_u32(rdram, link);
}
void write_link(uint8_t* rdram, int64_t link, uint32_t value) {
    if (link == kRunQueueLink) {
        run_queue_head = static_cast<int32_t>(value);
    } else {
        mem_write_u32(rdram, link, value);
    }
}

// Reads the context from the guest record. Callers that hand over fetch it before signalling,
// because another thread may change the record once it runs.
UltraThreadContext* own_context(uint8_t* rdram) {
    return thread_host_context(rdram, tls_current_guest_thread);
}

// Puts the current thread back into the run queue and gives the processor to `head`.
void preempt_current_for(uint8_t* rdram, uint32_t head) {
    const uint32_t self = tls_current_guest_thread;
    // `head` must already be off the run queue, as its callers ensure by popping it first. The
    // current thread is queued before the switch, since after the signal another thread may be
    // using the chain.
    thread_queue_insert(rdram, kRunQueue, self);
    set_thread_runnable(rdram, self, 1);
    switch_to_thread(rdram, head);
}

void run_thread_entry(uint8_t* rdram, uint32_t entry, int64_t stack_pointer, int64_t argument) {
    // An override receives the same stack pointer and argument as a normal entry, in a freshly
    // reset register context.
    if (recomp_func_t fn = find_entry_override(entry)) {
        recomp_context ctx;
        reset_context(&ctx);
        ctx.gpr[reg::sp] = stack_pointer;
        ctx.gpr[reg::a0] = argument;
        fn(rdram, &ctx);
        return;
    }
    run_guest_thread_entry(rdram, static_cast<int32_t>(entry), stack_pointer, argument);
}

void game_thread_body(uint8_t* rdram, uint32_t thread, uint32_t entry, uint32_t argument,
                      UltraThreadContext* context) {
    // Set before the first wait, because wait_until_resumed finds the record through this value.
    tls_current_guest_thread = thread;
    tls_is_game_thread = true;
    set_host_thread_name(game_thread_name(rdram, thread));
    // The name is read from the record before this signal, while osCreateThread is still blocked
    // and its caller cannot alter the record.
    context->initialized.signal();

    bool terminated = false;
    try {
        wait_until_resumed(rdram, context);
    } catch (const thread_terminated&) {
        // Termination before the first resume means the entry never runs; the context still
        // reaches the cleaner below.
        terminated = true;
    }
    if (!terminated && thread_host_context(rdram, thread) == context) {
        const uint32_t initial_sp = mem_read_u32(rdram, field(thread, os_thread::kInitialSp));
        try {
            run_thread_entry(rdram, entry, guest_addr(initial_sp), guest_addr(argument));
        } catch (const thread_terminated&) {
            terminated = true;
        }
    }
    if (!terminated && thread_host_context(rdram, thread) == context) {
        // The pointer is cleared before the next thread is signalled. In the opposite order, that
        // thread could reuse the record with osCreateThread and have its new context wiped. A
        // terminated thread skips both steps, as the record is no longer its own.
        set_thread_host_context(rdram, thread, nullptr);
        resume_next_thread(rdram);
    }
    // Must stay the last use of `context`: from here the cleaner may join this thread and delete
    // it.
    finished_thread_queue().enqueue(context);
}

}  // namespace

int32_t thread_priority(uint8_t* rdram, uint32_t thread) {
    return static_cast<int32_t>(mem_read_u32(rdram, field(thread, os_thread::kPriority)));
}
uint32_t thread_next(uint8_t* rdram, uint32_t thread) { return mem_read_u32(rdram, field(thread, os_thread::kNext)); }
int32_t thread_queue_of(uint8_t* rdram, uint32_t thread) {
    return static_cast<int32_t>(mem_read_u32(rdram, field(thread, os_thread::kQueue)));
}
uint16_t thread_runnable(uint8_t* rdram, uint32_t thread) {
    return mem_read_u16(rdram, field(thread, os_thread::kRunnable));
}
UltraThreadContext* thread_host_context(uint8_t* rdram, uint32_t thread) {
    const uint8_t* p = guest_range_checked(rdram, field(thread, os_thread::kHostContext), 8);
    UltraThreadContext* context;
    std::memcpy(&context, p, sizeof(context));
    return context;
}

bool thread_queue_empty(uint8_t* rdram, int32_t queue) { return read_link(rdram, head_link(queue)) == 0; }

// Returns the head without unlinking it, or 0 when the queue is empty.
uint32_t thread_queue_peek(uint8_t* rdram, int32_t queue) { return read_link(rdram, head_link(queue)); }

// Walks past strictly higher priorities and links the thread there, so it lands ahead of waiting
// threads of equal priority. With 30, 20, 10 queued, a new 20 gives 30, new 20, old 20, 10. The
// thread must not be on a chain already, because its single `next` field is overwritten.
void thread_queue_insert(uint8_t* rdram, int32_t queue, uint32_t thread) {
    const int32_t priority = thread_priority(rdram, thread);
    int64_t link = head_link(queue);
    for (uint32_t t = read_link(rdram, link); t != 0 && thread_priority(rdram, t) > priority;
         t = read_link(rdram, link)) {
        link = field(t, os_thread::kNext);
    }
    // The old link value is saved in `next` before write_link replaces it; otherwise the rest of
    // the chain would be lost.
    set_thread_next(rdram, thread, read_link(rdram, link));
    set_thread_queue(rdram, thread, queue);
    write_link(rdram, link, thread);
}

// The queue must not be empty, since a head of 0 would be used as a record address. The popped
// record keeps its old `next`, which the next insert overwrites.
uint32_t thread_queue_pop(uint8_t* rdram, int32_t queue) {
    const int64_t link = head_link(queue);
    const uint32_t head = read_link(rdram, link);
    write_link(rdram, link, thread_next(rdram, head));
    set_thread_queue(rdram, head, 0);
    return head;
}

// Returns false when the thread is not found or the queue is 0. Unlike a pop, a removal leaves the
// record's queue field as it was, so a caller that does not reinsert the thread has to deal with
// that field.
bool thread_queue_remove(uint8_t* rdram, int32_t queue, uint32_t thread) {
    if (queue == 0) {
        return false;
    }
    int64_t link = head_link(queue);
    for (uint32_t t = read_link(rdram, link); t != 0; t = read_link(rdram, link)) {
        if (t == thread) {
            write_link(rdram, link, thread_next(rdram, t));
            return true;
        }
        link = field(t, os_thread::kNext);
    }
    return false;
}

// Queues the thread without switching to it; osStartThread follows this with check_running_queue.
void make_runnable(uint8_t* rdram, uint32_t thread) {
    thread_queue_insert(rdram, kRunQueue, thread);
    set_thread_runnable(rdram, thread, 1);
}

void wait_until_resumed(uint8_t* rdram, UltraThreadContext* context) {
    // The semaphore counts signals, so a wake-up sent before this wait begins is not lost. That is
    // what lets a thread signal its successor first and park afterwards.
    context->running.wait();
    // The record may have been cleared or given another context during the wait. The exception
    // then unwinds the guest call stack to game_thread_body.
    if (thread_host_context(rdram, tls_current_guest_thread) != context) {
        throw thread_terminated();
    }
}

void switch_to_thread(uint8_t* rdram, uint32_t target) {
    // Taken before the signal, so the check after waking compares against the context this thread
    // had when it gave way.
    UltraThreadContext* self = own_context(rdram);
    thread_host_context(rdram, target)->running.signal();
    wait_until_resumed(rdram, self);
}

void resume_next_thread(uint8_t* rdram) {
    if (thread_queue_empty(rdram, kRunQueue)) {
        throw std::runtime_error("No threads left to run!\n");
    }
    const uint32_t next = thread_queue_pop(rdram, kRunQueue);
    // This does not block. The caller must stop running guest code at once, by waiting on its own
    // context or by ending, or two threads would run together.
    thread_host_context(rdram, next)->running.signal();
}

// The caller is not queued here. It must already be on a queue or be made runnable later by
// another thread, or it will stay parked.
void yield_to_next_thread(uint8_t* rdram) {
    UltraThreadContext* self = own_context(rdram);
    resume_next_thread(rdram);
    wait_until_resumed(rdram, self);
}

void check_running_queue(uint8_t* rdram) {
    if (thread_queue_empty(rdram, kRunQueue)) {
        return;
    }
    const uint32_t head = thread_queue_peek(rdram, kRunQueue);
    // Equal priority does not preempt: with 10 running, a head of 10 keeps waiting while a head of
    // 11 takes over.
    if (thread_priority(rdram, head) > thread_priority(rdram, tls_current_guest_thread)) {
        thread_queue_pop(rdram, kRunQueue);
        preempt_current_for(rdram, head);
    }
}

void osCreateThread(uint8_t* rdram, uint32_t thread, int32_t id, uint32_t entry, uint32_t argument,
                    uint32_t stack, int32_t priority) {
    set_thread_next(rdram, thread, 0);
    mem_write_u32(rdram, field(thread, os_thread::kPriority), static_cast<uint32_t>(priority));
    set_thread_queue(rdram, thread, 0);
    // The initial stack pointer sits 16 bytes below the given address: 0x80100000 becomes
    // 0x800FFFF0.
    mem_write_u32(rdram, field(thread, os_thread::kInitialSp), stack - 16);
    mem_write_u32(rdram, field(thread, os_thread::kId), static_cast<uint32_t>(id));
    set_thread_runnable(rdram, thread, 0);

    auto* context = new UltraThreadContext();
    // Stored before the host thread starts, because that thread compares this field with its own
    // context when it is resumed.
    set_thread_host_context(rdram, thread, context);
    // std::thread reports a failed start as std::system_error (resource unavailable).
    context->host_thread = std::thread([=] {
        run_guarded_thread_body([&] { game_thread_body(rdram, thread, entry, argument, context); });
    });
    // Returns once the new thread has set its thread-locals and read its name. It then stays
    // parked until it is signalled.
    context->initialized.wait();
}

void osStartThread(uint8_t* rdram, uint32_t thread) {
    // A guest caller queues the thread and may be preempted by it at once. A host caller has no
    // guest thread to put aside, so it signals the target directly and leaves the run queue alone;
    // this path fits only while no guest thread is running.
    if (tls_current_guest_thread != 0) {
        make_runnable(rdram, thread);
        check_running_queue(rdram);
    } else {
        set_thread_runnable(rdram, thread, 1);
        thread_host_context(rdram, thread)->running.signal();
    }
}

void osStopThread(uint8_t* rdram, uint32_t thread) {
    const uint32_t self = tls_current_guest_thread;
    if (self == 0 || (thread != 0 && thread != self)) {
        return;
    }
    UltraThreadContext* context = own_context(rdram);
    // The caller joins no queue before giving way, so it continues only after another thread
    // queues it again, for instance with osStartThread.
    resume_next_thread(rdram);
    wait_until_resumed(rdram, context);
}

void osSetThreadPri(uint8_t* rdram, uint32_t thread, int32_t priority) {
    if (thread == 0) {
        thread = tls_current_guest_thread;
    }
    if (priority == thread_priority(rdram, thread)) {
        return;
    }
    mem_write_u32(rdram, field(thread, os_thread::kPriority), static_cast<uint32_t>(priority));
    const int32_t queue = thread_queue_of(rdram, thread);
    // Chains are sorted by priority, so a queued thread has to be relinked after the change. The
    // running thread is on no chain and needs no move.
    if (thread != tls_current_guest_thread && thread_runnable(rdram, thread) != 0 && queue != 0) {
        thread_queue_remove(rdram, queue, thread);
        thread_queue_insert(rdram, queue, thread);
    }
    // Covers both directions: a raised thread may now outrank the caller, and a caller that drops
    // from 20 to 5 gives way to a queued 10.
    check_running_queue(rdram);
}

// The idle thread gives way to a head of higher priority after a wait, then resumes here when it
// is next scheduled.
void run_idle_loop(uint8_t* rdram) {
    for (;;) {
        wait_for_external_message(rdram);
        if (!thread_queue_empty(rdram, kRunQueue)) {
            const uint32_t head = thread_queue_peek(rdram, kRunQueue);
            if (thread_priority(rdram, head) > thread_priority(rdram, tls_current_guest_thread)) {
                thread_queue_pop(rdram, kRunQueue);
                preempt_current_for(rdram, head);
            }
        }
    }
}

void yield_briefly(uint8_t* rdram) {
    wait_for_external_message_timed(rdram, 1);
    check_running_queue(rdram);
}

std::string game_thread_name(uint8_t* rdram, uint32_t thread) {
    // A registered callback takes precedence; without one, id 3 yields "Game Thread 3".
    if (const auto name = thread_callbacks().thread_name) {
        const auto* record = reinterpret_cast<const OSThread*>(guest_range_checked(rdram, guest_addr(thread), 4));
        return name(record);
    }
    const int32_t id = static_cast<int32_t>(mem_read_u32(rdram, field(thread, os_thread::kId)));
    return "Game Thread " + std::to_string(id);
}

// Sets the flag alone. current_guest_thread stays 0 on a plain host thread, so osStartThread still
// takes its direct path there.
void mark_calling_thread_as_game_thread() { tls_is_game_thread = true; }
bool is_game_thread() { return tls_is_game_thread; }
uint32_t current_guest_thread() { return tls_current_guest_thread; }

void start_thread_cleaner() {
    // The handle stays joinable until wait_for_thread_cleaner joins it, so repeated calls do not
    // start a second cleaner.
    if (cleaner_thread().joinable()) {
        return;  // already running
    }
    cleaner_thread() = std::thread([] {
        run_guarded_thread_body([] {
            auto& queue = finished_thread_queue();
            auto reap = [](UltraThreadContext* context) {
                // Joining has to precede the delete, because destroying a joinable std::thread
                // ends the process. The wait is short, as a context is queued at the end of its
                // thread's body.
                if (context->host_thread.joinable()) {
                    context->host_thread.join();
                }
                delete context;
            };
            while (!exit_requested.load()) {
                UltraThreadContext* context = nullptr;
                // The timeout is in microseconds, so an idle cleaner looks at exit_requested about
                // every 10 ms.
                if (queue.wait_dequeue_timed(context, 10000)) {
                    reap(context);
                }
            }
            // Threads that finished before shutdown are joined too; each is past its last step.
            UltraThreadContext* context = nullptr;
            while (queue.try_dequeue(context)) {
                reap(context);
            }
        });
    });
}

// exit_requested must be set before this call, or the cleaner's loop does not end and the join
// blocks.
void wait_for_thread_cleaner() {
    if (cleaner_thread().joinable()) {
        cleaner_thread().join();
    }
}

// Registering an address again replaces its function, which keeps addresses unique in the list.
void register_guest_entry_override(uint32_t address, recomp_func_t function) {
    std::lock_guard<std::mutex> lock(override_mutex());
    for (auto& o : overrides()) {
        if (o.address == address) {
            o.function = function;
            return;
        }
    }
    overrides().push_back({address, function});
}

// Threads that have already looked up their entry keep running it; later starts no longer see the
// overrides.
void clear_guest_entry_overrides() {
    std::lock_guard<std::mutex> lock(override_mutex());
    overrides().clear();
}

}  // namespace vantorelium
