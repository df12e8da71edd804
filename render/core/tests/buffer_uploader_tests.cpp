// The buffer uploader's thread and a command-list scope on the null backend: what gets created,
// copied and recorded while the uploader works beside the caller. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "render/core/command_list_context.h"
#include "render/core/gpu_resources.h"
#include "render/core/tests/null_device_fixture.h"
#include "render/rhi/null/null_backend.h"

namespace dravix {
namespace {

using namespace glimra;

// Whether a thread of this process carries `wanted` as its name.
bool processHasThreadNamed(const std::string& wanted) {
#if defined(_WIN32)
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up at run time, since older Windows releases do not export this function.
    const auto getDescription = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    // Widens character by character, which is right for ASCII names only.
    const std::wstring wideWanted(wanted.begin(), wanted.end());
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (getDescription == nullptr || snapshot == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more && !found; more = Thread32Next(snapshot, &entry)) {
        // A thread snapshot covers the whole system whatever process id it is given, so threads of
        // other processes are skipped here.
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        // A thread can end between the snapshot and this call; it is then passed over.
        if (thread == nullptr) continue;
        PWSTR description = nullptr;
        if (SUCCEEDED(getDescription(thread, &description)) && description != nullptr) {
            found = wideWanted == description;
            // The description string is allocated for the caller, who has to release it with
            // LocalFree.
            LocalFree(description);
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return found;
#else
    bool found = false;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = readdir(dir)) {
        // Linux keeps at most 15 characters of a thread name in comm, so a longer wanted name
        // would never match. "Dravix Buffer" has 13. getline drops the trailing newline.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        found = found || name == wanted;
    }
    closedir(dir);
    return found;
#endif
}

using NullGpuTest = testkit::NullDeviceTest;

TEST_F(NullGpuTest, UploaderCreatesGrowsAndCopiesOnlyTheSubmittedRange) {
    BufferUploader uploader(device.get());
    std::vector<uint32_t> words(200);
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = i * 3 + 1;
    std::vector<uint8_t> bytes(513, 0x5A);
    DrawBuffer small, grown, byteBuffer;
    // The numbers are first element, end element (exclusive) and element size in bytes, so this
    // upload covers 10 * 4 = 40 bytes.
    BufferUpload first{words.data(), 0, 10, 4, RenderBufferFlag::STORAGE, {RenderFormat::R32_UINT}, &small};
    BufferUpload second{words.data(), 0, 200, 4, RenderBufferFlag::STORAGE, {}, &grown};
    BufferUpload third{bytes.data(), 0, 171, 3, RenderBufferFlag::STORAGE, {}, &byteBuffer};
    uploader.submit(context.get(), {first, second, third});
    uploader.wait();
    // The capacities fit half again the needed bytes, rounded up to a multiple of 256: 40 gives
    // 60, then 256; 800 gives 1200, then 1280; 513 gives 769, then 1024.
    EXPECT_EQ(small.capacity, 256u);
    EXPECT_EQ(small.views.size(), 1u);
    EXPECT_EQ(grown.capacity, 1280u);
    EXPECT_EQ(byteBuffer.capacity, 1024u);
    auto* mapped = static_cast<NullBuffer*>(grown.uploadBuffer.get());
    // The null buffer keeps its contents in ordinary memory, so the 200 * 4 = 800 uploaded bytes
    // can be compared directly.
    EXPECT_EQ(memcmp(mapped->data.data(), words.data(), 800), 0);

    // A range that starts later but outgrows the buffers is re-created and copied from 0.
    words.resize(400, 7);
    // The end, 400 * 4 = 1600 bytes, is past the capacity of 1280. The earlier batch was waited
    // for, so resizing the vector could not pull its data away from the uploader.
    BufferUpload later{words.data(), 300, 400, 4, RenderBufferFlag::STORAGE, {}, &grown};
    list().begin();
    uploader.submit(context.get(), {later});
    uploader.recordBarriersBefore(context.get());
    uploader.recordCopies(context.get());
    uploader.recordBarriersAfter(context.get());
    uploader.wait();
    EXPECT_EQ(grown.capacity, 2560u);
    // The copy starts at 0 although the range starts at 300, because a re-created buffer holds
    // none of the earlier elements.
    EXPECT_EQ(logWith("copyBufferRegion"), std::vector<std::string>{"copyBufferRegion 0 0 1600"});
    // One barrier batch comes before the copy and one after it.
    EXPECT_EQ(logWith("barriers").size(), 2u);

    // In range now: only [350, 400) is copied.
    list().log.clear();
    BufferUpload tail{words.data(), 350, 400, 4, RenderBufferFlag::STORAGE, {}, &grown};
    uploader.submit(context.get(), {tail});
    uploader.recordCopies(context.get());
    uploader.wait();
    // 350 * 4 = 1400 is the byte offset on both sides, and (400 - 350) * 4 = 200 is the length.
    EXPECT_EQ(logWith("copyBufferRegion"), std::vector<std::string>{"copyBufferRegion 1400 1400 200"});
}

TEST_F(NullGpuTest, UploaderWithoutDataSizesTheTargetButRecordsNothing) {
    BufferUploader uploader(device.get());
    DrawBuffer target;
    // With null data the range still sets the size: 64 * 4 = 256 bytes, which leads to a capacity
    // of 512.
    BufferUpload empty{nullptr, 0, 64, 4, RenderBufferFlag::STORAGE, {}, &target};
    list().begin();
    uploader.submit(context.get(), {empty});
    uploader.recordBarriersBefore(context.get());
    uploader.recordCopies(context.get());
    uploader.wait();
    EXPECT_EQ(target.capacity, 512u);
    EXPECT_TRUE(list().log.size() == 1);  // only "begin"

    uploader.submit(context.get(), {});
    uploader.wait();  // an empty batch still completes
}

TEST_F(NullGpuTest, IdleUploaderStopsPromptlyAndNamesItsThread) {
    const auto start = std::chrono::steady_clock::now();
    {
        BufferUploader uploader(device.get());
        uploader.wait();  // nothing submitted: returns at once
        bool found = false;
        // The thread may not have started or named itself yet, so the check is repeated for up to
        // about 100 * 2 ms.
        for (int attempt = 0; attempt < 100 && !found; ++attempt) {
            found = processHasThreadNamed("Dravix Buffer");
            if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(found);
    }
    // The inner block has ended, so this time includes the destructor, which must wake the idle
    // thread and stop it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(NullGpuTest, ScopeRecordsOneBatchAndWaits) {
    {
        // The constructor opens the list. Leaving the block closes it, and the fence counts below
        // show one signal and one wait.
        CommandListScope scope(context.get());
        EXPECT_TRUE(list().recording);
    }
    EXPECT_FALSE(list().recording);
    auto* fence = static_cast<NullCommandFence*>(context->commandFence.get());
    EXPECT_EQ(fence->signalCount, 1u);
    EXPECT_EQ(fence->waitCount, 1u);
}

}  // namespace
}  // namespace dravix
