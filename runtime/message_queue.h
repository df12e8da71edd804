// Console message queues in guest memory, the hardware-event registrations, and the lock-free
// queue through which host threads hand messages to the guest.
#pragma once

#include <cstdint>
#include <mutex>

namespace vantorelium {

// Guest offsets of the OSMesgQueue fields.
namespace os_mesg_queue {
inline constexpr uint32_t kWaitingReceivers = 0;
inline constexpr uint32_t kWaitingSenders = 4;
inline constexpr uint32_t kValidCount = 8;
inline constexpr uint32_t kFirst = 12;
inline constexpr uint32_t kMsgCount = 16;
inline constexpr uint32_t kMsg = 20;
}  // namespace os_mesg_queue

// Source of an external message.
enum class EventKind : int32_t { Timer = 0, SP = 1, SI = 2, AI = 3, VI = 4, PI = 5, DP = 6 };

// One message posted by a host thread for a guest queue.
struct QueuedMessage {
    int32_t queue = 0;
    int32_t message = 0;
    bool jam = false;
};

// The event numbers osSetEventMesg records.
inline constexpr uint32_t kOsEventSp = 4;
inline constexpr uint32_t kOsEventSi = 5;
inline constexpr uint32_t kOsEventAi = 6;
inline constexpr uint32_t kOsEventDp = 9;

struct EventRegistration {
    uint32_t queue = 0;
    uint32_t message = 0;
};

// Replaced console calls. A flag of 1 blocks; any other value does not.
void osCreateMesgQueue(uint8_t* rdram, uint32_t queue, uint32_t messages, int32_t count);
int32_t osSendMesg(uint8_t* rdram, uint32_t queue, uint32_t message, int32_t flag);
int32_t osJamMesg(uint8_t* rdram, uint32_t queue, uint32_t message, int32_t flag);
int32_t osRecvMesg(uint8_t* rdram, uint32_t queue, uint32_t message_address, int32_t flag);
void osSetEventMesg(uint32_t event, uint32_t queue, uint32_t message);

// Places one message into a guest queue (running game thread only). Rescheduling is left to
// the caller.
bool deliver_message(uint8_t* rdram, uint32_t queue, uint32_t message, bool jam, bool block);

// From any thread: queue a message for delivery by the next game thread that sends or receives.
void post_external_message(uint32_t queue, uint32_t message, bool jam, EventKind kind);
// Delivers every message already posted, without waiting. A message for a full queue (or for a
// queue that still has messages held back) is held back and enters the queue, in posting order,
// as soon as a receive makes room; one equal to a message already held for that queue is dropped.
void drain_external_messages(uint8_t* rdram);
// Wait for one message (without limit, or up to `milliseconds`) and deliver it as a drain does.
void wait_for_external_message(uint8_t* rdram);
void wait_for_external_message_timed(uint8_t* rdram, uint32_t milliseconds);
// Number of posted messages not yet taken out of the external queue (approximate while producers
// run); messages held back for a full queue are not counted.
size_t external_messages_pending();

// Post the registered SP, SI or DP message (kinds 1, 2, 6); nothing when never registered.
void post_sp_event();
void post_si_event();
void post_dp_event();

// Guards the event registrations and the two video states.
std::mutex& events_mutex();
// The registration of event 4, 5, 6 or 9 (caller holds events_mutex()).
EventRegistration registered_event_locked(uint32_t event);

}  // namespace vantorelium
