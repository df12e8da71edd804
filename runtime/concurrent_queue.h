// The lock-free queues, the blocking queue and the lightweight semaphore the runtime uses.
// The semaphore header is not self-contained, so everything comes in through the blocking
// queue's header.
#pragma once

#include <concurrentqueue/blockingconcurrentqueue.h>
