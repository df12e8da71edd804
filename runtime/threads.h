// Guest threads: one host thread per guest thread, of which exactly one runs guest code at a
// time. The run queue and the message queues' waiter lists are chains of OSThread records in
// guest memory, ordered by priority; hand-over between host threads is a pair of semaphore
// operations.
#pragma once

#include "runtime/concurrent_queue.h"

#include <cstdint>
#include <exception>
#include <string>
#include <thread>

#include "runtime/recomp_context.h"

namespace vantorelium {

// Guest offsets of the OSThread fields the runtime uses.
namespace os_thread {
inline constexpr uint32_t kNext = 0;
inline constexpr uint32_t kPriority = 4;
inline constexpr uint32_t kQueue = 8;
// Guest halfword numbering: the host halfword at image offset thread + 18.
inline constexpr uint32_t kRunnable = 16;
inline constexpr uint32_t kId = 20;
// Native 64-bit host pointer over the guest words at +32 (low half) and +36 (high half).
inline constexpr uint32_t kHostContext = 32;
inline constexpr uint32_t kInitialSp = 40;
}  // namespace os_thread

// The queue value of the run queue; any other non-zero value is the guest address of a head word.
inline constexpr int32_t kRunQueue = -1;

// Host side of one guest thread.
struct UltraThreadContext {
    std::thread host_thread;
    moodycamel::LightweightSemaphore running{0, 10000};
    moodycamel::LightweightSemaphore initialized{0, 10000};
};

// Raised in a game thread that was woken but no longer owns its OSThread record.
class thread_terminated : public std::exception {};

// Field access on guest OSThread records (thread = guest address).
int32_t thread_priority(uint8_t* rdram, uint32_t thread);
uint32_t thread_next(uint8_t* rdram, uint32_t thread);
int32_t thread_queue_of(uint8_t* rdram, uint32_t thread);
uint16_t thread_runnable(uint8_t* rdram, uint32_t thread);
UltraThreadContext* thread_host_context(uint8_t* rdram, uint32_t thread);

// Queue operations. They lock nothing: only the thread that runs guest code touches them.
bool thread_queue_empty(uint8_t* rdram, int32_t queue);
uint32_t thread_queue_peek(uint8_t* rdram, int32_t queue);
void thread_queue_insert(uint8_t* rdram, int32_t queue, uint32_t thread);
uint32_t thread_queue_pop(uint8_t* rdram, int32_t queue);
bool thread_queue_remove(uint8_t* rdram, int32_t queue, uint32_t thread);
void make_runnable(uint8_t* rdram, uint32_t thread);

// Hand-over primitives, called by the game thread that currently runs guest code.
void wait_until_resumed(uint8_t* rdram, UltraThreadContext* context);
void switch_to_thread(uint8_t* rdram, uint32_t target);
// Throws std::runtime_error("No threads left to run!\n") when the run queue is empty.
void resume_next_thread(uint8_t* rdram);
void yield_to_next_thread(uint8_t* rdram);
void check_running_queue(uint8_t* rdram);

// Replaced console calls.
void osCreateThread(uint8_t* rdram, uint32_t thread, int32_t id, uint32_t entry, uint32_t argument,
                    uint32_t stack, int32_t priority);
void osStartThread(uint8_t* rdram, uint32_t thread);
void osStopThread(uint8_t* rdram, uint32_t thread);
void osSetThreadPri(uint8_t* rdram, uint32_t thread, int32_t priority);
[[noreturn]] void run_idle_loop(uint8_t* rdram);
void yield_briefly(uint8_t* rdram);

// Naming and bookkeeping.
std::string game_thread_name(uint8_t* rdram, uint32_t thread);
void mark_calling_thread_as_game_thread();
bool is_game_thread();
uint32_t current_guest_thread();
void start_thread_cleaner();
void wait_for_thread_cleaner();

// Extra thread entry points for test programs, consulted before the production lookup when a
// guest thread starts. The production table itself never changes. Register before starting the
// threads that use them.
void register_guest_entry_override(uint32_t address, recomp_func_t function);
void clear_guest_entry_overrides();

}  // namespace vantorelium
