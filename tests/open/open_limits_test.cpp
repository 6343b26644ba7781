/* The limits of an open: 64 handles, and every shortage of kernel objects along the way. */
#include "open_fixture.h"

namespace {

TEST_F(OpenTest, SixtyFourHandlesAndTheNextIsRefused)
{
    std::vector<int32_t> handles;
    for (int32_t i = 0; i < MAX_HANDLES; i++) {
        int32_t h = canifOpenInternal(i % 2, 0, 0, 0);
        ASSERT_EQ(i, h);
        handles.push_back(h);
    }
    size_t handlesFull = sxplat_live_handles();
    size_t devicesFull = carddrv_open_devices();
    sxplat_debug_clear();
    EXPECT_EQ(canERR_NO_FREE_HANDLE, canifOpenInternal(0, 0, 0, 0));
    EXPECT_EQ(canERR_NO_FREE_HANDLE, canifOpenInternal(-1, 0, 0, canOPEN_FD));
    EXPECT_EQ(handlesFull, sxplat_live_handles()) << "a refused open keeps no marker";
    EXPECT_EQ(devicesFull, carddrv_open_devices());
    EXPECT_FALSE(debugHas("Trying init access."));

    /* The lowest free record is taken again. */
    EXPECT_EQ(0, canifClose(17));
    EXPECT_EQ(0, canifClose(5));
    EXPECT_EQ(5, canifOpenInternal(0, 0, 0, 0));
    EXPECT_EQ(17, canifOpenInternal(1, 0, 0, 0));

    for (int32_t h : handles) {
        EXPECT_EQ(0, canifClose(h));
    }
    expectNothingLeft();
    /* No marker was left behind by the refused opens either. */
    int32_t exclusive = canifOpenInternal(0, 0, 0, canOPEN_EXCLUSIVE);
    EXPECT_EQ(0, exclusive);
    EXPECT_EQ(0, canifClose(exclusive));
}

/* Fills the process's handle table, then gives back `room` handles before each open. */
class HandleShortage {
public:
    ~HandleShortage()
    {
        for (HANDLE h : fillers) {
            CloseHandle(h);
        }
    }
    void fill()
    {
        for (;;) {
            HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
            if (h == nullptr) {
                return;
            }
            fillers.push_back(h);
        }
    }
    void leaveRoom(size_t room)
    {
        fill();
        for (size_t i = 0; i < room && !fillers.empty(); i++) {
            CloseHandle(fillers.back());
            fillers.pop_back();
        }
    }

private:
    std::vector<HANDLE> fillers;
};

TEST_F(OpenTest, EveryShortageOfHandlesFailsCleanlyOrLeavesAWorkingHandle)
{
    /* An open takes, in order: the exclusive marker (given back at once for a shared open),
     * the shared marker, the device, the receive event, the seven notification events and
     * the thread. */
    constexpr size_t kForTheOpen = 3;
    constexpr size_t kForTheThread = 8;
    HandleShortage shortage;
    for (size_t room = 0; room <= kForTheOpen + kForTheThread + 1; room++) {
        shortage.leaveRoom(room);
        size_t handlesBefore = sxplat_live_handles();
        size_t threadsBefore = sxplat_live_threads();
        int32_t handle = canifOpenInternal(0, 0, 0, 0);
        if (room < kForTheOpen) {
            EXPECT_EQ(canERR_NO_MEMORY, handle) << "room " << room;
            EXPECT_EQ(handlesBefore, sxplat_live_handles()) << "room " << room;
            EXPECT_EQ(0u, carddrv_open_devices()) << "room " << room;
            EXPECT_EQ(0u, handleTable[0].inUse);
            EXPECT_EQ(nullptr, handleTable[0].rasomBuffer);
            continue;
        }
        ASSERT_EQ(0, handle) << "room " << room;
        const HandleRecord &rec = handleTable[0];
        bool withThread = room >= kForTheOpen + kForTheThread;
        EXPECT_EQ(withThread ? threadsBefore + 1 : threadsBefore, sxplat_live_threads()) << "room " << room;
        if (!withThread) {
            EXPECT_TRUE(rec.thread == nullptr || rec.thread == INVALID_HANDLE_VALUE) << "room " << room;
            EXPECT_EQ(handlesBefore + kForTheOpen, sxplat_live_handles()) << "room " << room;
            /* Still no room: the setter says so; with room, it brings the thread. */
            EXPECT_EQ(canERR_NO_MEMORY, canifSetNotify(0, nullptr, canNOTIFY_RX)) << "room " << room;
        }
        EXPECT_EQ(0, canifClose(0)) << "room " << room;
        EXPECT_EQ(handlesBefore, sxplat_live_handles()) << "room " << room;
        EXPECT_EQ(threadsBefore, sxplat_live_threads()) << "room " << room;
        EXPECT_EQ(0u, carddrv_open_devices()) << "room " << room;
    }
}

TEST_F(OpenTest, AHandleOpenedWithoutItsThreadGetsItFromALaterSetter)
{
    HandleShortage shortage;
    shortage.leaveRoom(3);
    int32_t handle = canifOpenInternal(0, 0, 0, 0);
    ASSERT_EQ(0, handle);
    EXPECT_EQ(threadsAtStart, sxplat_live_threads());
    shortage.leaveRoom(8);
    EXPECT_EQ(canOK, canifSetNotify(handle, nullptr, canNOTIFY_RX));
    EXPECT_EQ(threadsAtStart + 1, sxplat_live_threads());
    EXPECT_EQ(1u, handleTable[handle].signalRunning);
    EXPECT_EQ(0, canifClose(handle));
}

} // namespace
