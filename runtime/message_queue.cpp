#include "runtime/message_queue.h"

#include "runtime/concurrent_queue.h"

#include <algorithm>
#include <deque>

#include "runtime/guest_memory.h"
#include "runtime/threads.h"

namespace vantorelium {

namespace {

// Never destroyed: host threads may still post while the process ends.
moodycamel::BlockingConcurrentQueue<QueuedMessage>& external_queue() {
    static auto* queue = new moodycamel::BlockingConcurrentQueue<QueuedMessage>();
    return *queue;
}

struct Registrations {
    EventRegistration sp, si, ai, dp;
};
Registrations g_registrations;

EventRegistration* registration_slot(uint32_t event) {
    switch (event) {
        case kOsEventSp: return &g_registrations.sp;
        case kOsEventSi: return &g_registrations.si;
        case kOsEventAi: return &g_registrations.ai;
        case kOsEventDp: return &g_registrations.dp;
        default: return nullptr;
    }
}

int32_t read_s32(uint8_t* rdram, uint32_t queue, uint32_t offset) {
    return static_cast<int32_t>(mem_read_u32(rdram, guest_addr(queue + offset)));
}
void write_s32(uint8_t* rdram, uint32_t queue, uint32_t offset, int32_t value) {
    mem_write_u32(rdram, guest_addr(queue + offset), static_cast<uint32_t>(value));
}

int32_t send_or_jam(uint8_t* rdram, uint32_t queue, uint32_t message, int32_t flag, bool jam) {
    if (!is_game_thread()) {
        // Not a game thread: the message waits for the next drain. It has no event kind.
        external_queue().enqueue(
            QueuedMessage{static_cast<int32_t>(queue), static_cast<int32_t>(message), jam});
        return 0;
    }
    drain_external_messages(rdram);
    const bool ok = deliver_message(rdram, queue, message, jam, flag == 1);
    check_running_queue(rdram);
    return ok ? 0 : -1;
}

// External messages that found their guest queue full, oldest first. Each enters its queue as
// soon as a receive makes room, as a blocked sender would; a message equal to one already held
// for the same queue is dropped, so an event that repeats while nobody reads (the retrace) is held
// once, not once per repeat. Dropping instead would lose one-off events: a signal-processor or
// display-processor done that finds the scheduler's queue full of retraces (they arrive in bulk
// when no game thread has made a message call for a while) would leave the scheduler waiting for
// a task that already finished. Touched only by the game thread that runs guest code.
std::deque<QueuedMessage>& held_messages() {
    static auto* held = new std::deque<QueuedMessage>();
    return *held;
}

bool same_message(const QueuedMessage& a, const QueuedMessage& b) {
    return a.queue == b.queue && a.message == b.message && a.jam == b.jam;
}

// Moves held messages of `queue` into it, oldest first, while it has room.
void deliver_held(uint8_t* rdram, uint32_t queue) {
    auto& held = held_messages();
    for (auto it = held.begin(); it != held.end();) {
        if (static_cast<uint32_t>(it->queue) != queue) {
            ++it;
            continue;
        }
        if (!deliver_message(rdram, queue, static_cast<uint32_t>(it->message), it->jam, false)) {
            return;
        }
        it = held.erase(it);
    }
}

// A message goes behind those still held for its queue, so that the queue sees them in posting order.
void deliver_external(uint8_t* rdram, const QueuedMessage& m) {
    auto& held = held_messages();
    if (!held.empty()) {
        deliver_held(rdram, static_cast<uint32_t>(m.queue));
    }
    const auto for_queue = [&](const QueuedMessage& h) { return h.queue == m.queue; };
    if (std::none_of(held.begin(), held.end(), for_queue) &&
        deliver_message(rdram, static_cast<uint32_t>(m.queue), static_cast<uint32_t>(m.message), m.jam, false)) {
        return;
    }
    const auto repeat = [&](const QueuedMessage& h) { return same_message(h, m); };
    if (std::none_of(held.begin(), held.end(), repeat)) {
        held.push_back(m);
    }
}

void post_registered(uint32_t event, EventKind kind) {
    std::lock_guard<std::mutex> lock(events_mutex());
    const EventRegistration r = *registration_slot(event);
    if (r.queue != 0) {
        post_external_message(r.queue, r.message, false, kind);
    }
}

}  // namespace

std::mutex& events_mutex() {
    static auto* m = new std::mutex();
    return *m;
}

EventRegistration registered_event_locked(uint32_t event) {
    const EventRegistration* slot = registration_slot(event);
    return slot != nullptr ? *slot : EventRegistration{};
}

void osCreateMesgQueue(uint8_t* rdram, uint32_t queue, uint32_t messages, int32_t count) {
    using namespace os_mesg_queue;
    // Messages held back for an earlier queue at this address go with its contents.
    auto& held = held_messages();
    held.erase(std::remove_if(held.begin(), held.end(),
                              [&](const QueuedMessage& h) { return static_cast<uint32_t>(h.queue) == queue; }),
               held.end());
    write_s32(rdram, queue, kWaitingReceivers, 0);
    write_s32(rdram, queue, kWaitingSenders, 0);
    write_s32(rdram, queue, kValidCount, 0);
    write_s32(rdram, queue, kFirst, 0);
    write_s32(rdram, queue, kMsgCount, count);
    mem_write_u32(rdram, guest_addr(queue + kMsg), messages);
}

bool deliver_message(uint8_t* rdram, uint32_t queue, uint32_t message, bool jam, bool block) {
    using namespace os_mesg_queue;
    const int32_t count = read_s32(rdram, queue, kMsgCount);
    if (block) {
        while (read_s32(rdram, queue, kValidCount) >= read_s32(rdram, queue, kMsgCount)) {
            thread_queue_insert(rdram, static_cast<int32_t>(queue + kWaitingSenders), current_guest_thread());
            yield_to_next_thread(rdram);
        }
    } else if (read_s32(rdram, queue, kValidCount) >= count) {
        return false;
    }
    const int32_t msg_count = read_s32(rdram, queue, kMsgCount);
    const int32_t valid = read_s32(rdram, queue, kValidCount);
    int32_t first = read_s32(rdram, queue, kFirst);
    int32_t slot;
    if (jam) {
        first = (first + msg_count - 1) % msg_count;
        write_s32(rdram, queue, kFirst, first);
        slot = first;
    } else {
        slot = (first + valid) % msg_count;
    }
    const uint32_t array = mem_read_u32(rdram, guest_addr(queue + kMsg));
    mem_write_u32(rdram, guest_addr(array + 4u * static_cast<uint32_t>(slot)), message);
    write_s32(rdram, queue, kValidCount, valid + 1);

    const int32_t receivers = static_cast<int32_t>(queue + kWaitingReceivers);
    if (!thread_queue_empty(rdram, receivers)) {
        make_runnable(rdram, thread_queue_pop(rdram, receivers));
    }
    return true;
}

int32_t osSendMesg(uint8_t* rdram, uint32_t queue, uint32_t message, int32_t flag) {
    return send_or_jam(rdram, queue, message, flag, false);
}

int32_t osJamMesg(uint8_t* rdram, uint32_t queue, uint32_t message, int32_t flag) {
    return send_or_jam(rdram, queue, message, flag, true);
}

int32_t osRecvMesg(uint8_t* rdram, uint32_t queue, uint32_t message_address, int32_t flag) {
    using namespace os_mesg_queue;
    drain_external_messages(rdram);
    if (read_s32(rdram, queue, kValidCount) == 0) {
        if (flag != 1) {
            check_running_queue(rdram);
            return -1;
        }
        while (read_s32(rdram, queue, kValidCount) == 0) {
            thread_queue_insert(rdram, static_cast<int32_t>(queue + kWaitingReceivers), current_guest_thread());
            yield_to_next_thread(rdram);
        }
    }
    const int32_t first = read_s32(rdram, queue, kFirst);
    if (message_address != 0) {
        const uint32_t array = mem_read_u32(rdram, guest_addr(queue + kMsg));
        const uint32_t m = mem_read_u32(rdram, guest_addr(array + 4u * static_cast<uint32_t>(first)));
        mem_write_u32(rdram, guest_addr(message_address), m);
    }
    write_s32(rdram, queue, kValidCount, read_s32(rdram, queue, kValidCount) - 1);
    write_s32(rdram, queue, kFirst, (first + 1) % read_s32(rdram, queue, kMsgCount));
    deliver_held(rdram, queue);

    const int32_t senders = static_cast<int32_t>(queue + kWaitingSenders);
    if (!thread_queue_empty(rdram, senders)) {
        make_runnable(rdram, thread_queue_pop(rdram, senders));
    }
    check_running_queue(rdram);
    return 0;
}

void osSetEventMesg(uint32_t event, uint32_t queue, uint32_t message) {
    std::lock_guard<std::mutex> lock(events_mutex());
    if (EventRegistration* slot = registration_slot(event)) {
        *slot = {queue, message};
    }
}

void post_external_message(uint32_t queue, uint32_t message, bool jam, EventKind /*kind*/) {
    external_queue().enqueue(QueuedMessage{static_cast<int32_t>(queue), static_cast<int32_t>(message), jam});
}

void drain_external_messages(uint8_t* rdram) {
    auto& queue = external_queue();
    QueuedMessage m;
    while (queue.try_dequeue(m)) {
        deliver_external(rdram, m);
    }
}

void wait_for_external_message(uint8_t* rdram) {
    QueuedMessage m;
    external_queue().wait_dequeue(m);
    deliver_external(rdram, m);
}

void wait_for_external_message_timed(uint8_t* rdram, uint32_t milliseconds) {
    QueuedMessage m;
    if (external_queue().wait_dequeue_timed(m, static_cast<int64_t>(milliseconds) * 1000)) {
        deliver_external(rdram, m);
    }
}

size_t external_messages_pending() { return external_queue().size_approx(); }

void post_sp_event() { post_registered(kOsEventSp, EventKind::SP); }
void post_si_event() { post_registered(kOsEventSi, EventKind::SI); }
void post_dp_event() { post_registered(kOsEventDp, EventKind::DP); }

}  // namespace vantorelium
