// The device namespace and the three request calls, against a fake driver.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "sxplat.h"

namespace {

// Runs the device calls against a driver that lives in the test. The fixture registers kOps with a
// FakeDriver as context; a successful open allocates a FakeFile, which comes back to the driver as
// the file pointer and is deleted by its close callback. Tests preset errors, replies and counts
// in the driver, make the call, then compare what the caller received with what the driver
// recorded. Teardown checks that live handles and opened files are back in balance, so a test has
// to close what it opens.
struct FakeFile {
    std::string name;
    DWORD access;
};

// Records what it is asked and answers as the test sets it up.
struct FakeDriver {
    // Held by open and control while they use the plain fields. The two counters are atomic
    // because close and the tests touch them without it.
    std::mutex lock;
    std::string lastOpened;
    // When set, open fails before it allocates or counts a file, so the balance of opens and
    // closes still holds.
    DWORD openError = 0;
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    // control
    const void *lastIn = nullptr;
    void *lastOut = nullptr;
    DWORD lastInLen = 0, lastOutLen = 0, lastCode = 0;
    DWORD controlError = 0;
    // Reported as it stands, whatever was copied, so a test can claim more bytes than the buffer
    // holds.
    DWORD controlReturned = 0;
    const char *reply = nullptr; // written into out when set
    // a request that blocks until released
    bool block = false;
    // Nothing sets entered or release back to false, so one driver instance can hold up a request
    // only until its first release.
    bool entered = false;
    bool release = false;
    std::condition_variable cv;

    static DWORD open(void *ctx, const char *name, DWORD access, void **file)
    {
        FakeDriver *d = static_cast<FakeDriver *>(ctx);
        std::lock_guard<std::mutex> g(d->lock);
        // Recorded before the error check, so a refused open can still be checked for the name it
        // carried.
        d->lastOpened = name;
        if (d->openError)
            return d->openError;
        d->opens++;
        *file = new FakeFile{name, access};
        return 0;
    }
    static void close(void *ctx, void *file)
    {
        static_cast<FakeDriver *>(ctx)->closes++;
        delete static_cast<FakeFile *>(file);
    }
    static DWORD control(void *ctx, void *, DWORD code, const void *in, DWORD inLen, void *out, DWORD outLen,
                         DWORD *returned)
    {
        FakeDriver *d = static_cast<FakeDriver *>(ctx);
        std::unique_lock<std::mutex> g(d->lock);
        d->lastCode = code;
        d->lastIn = in;
        d->lastInLen = inLen;
        d->lastOut = out;
        d->lastOutLen = outLen;
        if (d->block) {
            d->entered = true;
            d->cv.notify_all();
            // The wait gives up the lock, which lets the test thread see entered and set release
            // meanwhile.
            d->cv.wait(g, [d] { return d->release; });
        }
        if (d->reply && out)
            memcpy(out, d->reply, strlen(d->reply) < outLen ? strlen(d->reply) : outLen);
        *returned = d->controlReturned;
        // The reply and the count are already written here, so a failing request delivers both
        // along with its error.
        return d->controlError;
    }
    static DWORD read(void *, void *, void *buf, DWORD len, DWORD *got)
    {
        memset(buf, 'r', len);
        *got = len;
        return 0;
    }
    static DWORD write(void *, void *, const void *buf, DWORD len, DWORD *put)
    {
        // Takes whole 4-byte units only, fails an empty write.
        if (len == 0)
            return ERROR_INVALID_PARAMETER;
        (void)buf;
        *put = len / 4 * 4;
        return 0;
    }
};

// The table holds no state: the context given at registration picks the driver, so several
// FakeDriver objects can share it.
const SxDeviceOps kOps = {FakeDriver::open, FakeDriver::close, FakeDriver::control, FakeDriver::read,
                          FakeDriver::write};

class Device : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The count covers the whole process, so teardown compares with this value and not with
        // zero.
        baseline = sxplat_live_handles();
        ASSERT_EQ(sxplat_register_driver("fake", &kOps, &drv), 0);
    }
    void TearDown() override
    {
        // The registration holds a pointer to drv, so it has to go before the fixture is
        // destroyed.
        sxplat_unregister_driver("fake");
        EXPECT_EQ(sxplat_live_handles(), baseline);
        EXPECT_EQ(drv.opens.load(), drv.closes.load()) << "every opened file goes back to its driver";
    }
    // A failed open gives INVALID_HANDLE_VALUE, not null, so callers compare with that.
    HANDLE open(const char *name)
    {
        return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }
    FakeDriver drv;
    size_t baseline = 0;
};

TEST_F(Device, NamesOutsideTheNamespaceOrWithoutDriverAreNotFound)
{
    // An unknown device, an empty device name, names without the device namespace, another
    // namespace, and a name one letter short of the registered prefix.
    const char *missing[] = {"\\\\.\\nosuch0.info", "\\\\.\\", "fake0", "C:\\fake0", "/dev/null", "\\\\?\\fake0",
                             "\\\\.\\fak"};
    for (const char *name : missing) {
        SetLastError(0);
        EXPECT_EQ(open(name), INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << name;
    }
    SetLastError(0);
    // A null name is a bad parameter, not a device that was not found.
    EXPECT_EQ(open(nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(drv.opens.load(), 0);
}

TEST_F(Device, LongestPrefixGetsTheOpen)
{
    // Lives only in this test, so its prefix is unregistered at the end, before the object goes
    // away.
    FakeDriver longer;
    ASSERT_EQ(sxplat_register_driver("fakeX", &kOps, &longer), 0);
    EXPECT_EQ(sxplat_register_driver("FAKEx", &kOps, &longer), -1) << "a prefix is taken once";

    HANDLE a = open("\\\\.\\fake1a.init");
    // This name starts with both "fake" and "fakeX"; the longer prefix has to win.
    HANDLE b = open("\\\\.\\fakeX0a.3");
    HANDLE c = open("\\\\.\\FAKEX0b.2"); // device names ignore case
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    EXPECT_EQ(drv.lastOpened, "fake1a.init") << "the driver sees the name without the namespace";
    EXPECT_EQ(longer.lastOpened, "FAKEX0b.2");
    EXPECT_EQ(drv.opens.load(), 1);
    EXPECT_EQ(longer.opens.load(), 2);
    CloseHandle(a);
    CloseHandle(b);
    CloseHandle(c);
    EXPECT_EQ(longer.closes.load(), 2);
    EXPECT_EQ(sxplat_unregister_driver("fakeX"), 0);
}

TEST_F(Device, DriverErrorBecomesLastError)
{
    drv.openError = ERROR_ACCESS_DENIED;
    SetLastError(0);
    EXPECT_EQ(open("\\\\.\\fake0a.2"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(drv.lastOpened, "fake0a.2");
}

TEST_F(Device, FailureWithoutStatusLeavesLastErrorZero)
{
    // This value stands for a failure that gives no reason; it must not itself show up as the last
    // error.
    drv.openError = SXPLAT_FAIL_WITHOUT_ERROR;
    // The leftover 77 proves that the failing call writes the zero itself.
    SetLastError(77);
    EXPECT_EQ(open("\\\\.\\fake0"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 0u);
    drv.openError = 0;
    HANDLE h = open("\\\\.\\fake0");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    drv.controlError = SXPLAT_FAIL_WITHOUT_ERROR;
    SetLastError(77);
    EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(h);
}

TEST_F(Device, ControlWithOneBufferBothWays)
{
    HANDLE h = open("\\\\.\\fake0");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[16] = "request";
    drv.reply = "reply";
    drv.controlReturned = 5;
    DWORD returned = 99;
    SetLastError(555);
    EXPECT_TRUE(DeviceIoControl(h, 0x8000209C, buf, sizeof buf, buf, sizeof buf, &returned, nullptr));
    EXPECT_EQ(GetLastError(), 555u) << "success leaves the last error";
    EXPECT_EQ(drv.lastCode, 0x8000209Cu);
    // The driver gets the caller's own pointer for both directions, so a driver has to read its
    // input before it writes a reply there.
    EXPECT_EQ(drv.lastIn, static_cast<const void *>(buf));
    EXPECT_EQ(drv.lastOut, static_cast<void *>(buf));
    EXPECT_EQ(drv.lastInLen, sizeof buf);
    EXPECT_EQ(returned, 5u);
    // Five bytes without a terminator replace "reque", so "st" and the old terminator remain
    // behind them.
    EXPECT_STREQ(buf, "replyst");
    CloseHandle(h);
}

TEST_F(Device, FailedRequestStillDeliversItsReply)
{
    HANDLE h = open("\\\\.\\fake0");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[8] = {};
    drv.reply = "stat";
    drv.controlReturned = 4;
    drv.controlError = ERROR_GEN_FAILURE;
    DWORD returned = 99;
    EXPECT_FALSE(DeviceIoControl(h, 1, buf, sizeof buf, buf, sizeof buf, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_STREQ(buf, "stat");
    EXPECT_EQ(returned, 4u);
    CloseHandle(h);
}

TEST_F(Device, NoBufferFormAndBadBuffers)
{
    HANDLE h = open("\\\\.\\fake0");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD returned = 99;
    EXPECT_TRUE(DeviceIoControl(h, 2, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(drv.lastIn, nullptr);
    EXPECT_EQ(drv.lastOut, nullptr);
    EXPECT_EQ(returned, 0u);
    EXPECT_TRUE(DeviceIoControl(h, 2, nullptr, 0, nullptr, 0, nullptr, nullptr)) << "no count asked for";

    // A length without a buffer would have the driver write through NULL.
    returned = 99;
    EXPECT_FALSE(DeviceIoControl(h, 3, nullptr, 0, nullptr, 8, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The count is cleared even for a refused request, so a caller never reads the stale 99.
    EXPECT_EQ(returned, 0u);
    // Code 2 is left from the request before; code 3 was refused on the way.
    EXPECT_EQ(drv.lastCode, 2u) << "the driver never saw it";

    // A driver that claims more than the buffer holds is cut to the buffer.
    char buf[4];
    drv.controlReturned = 100;
    EXPECT_TRUE(DeviceIoControl(h, 4, nullptr, 0, buf, sizeof buf, &returned, nullptr));
    // The driver claims 100 bytes, the buffer holds 4, and the caller is told 4.
    EXPECT_EQ(returned, sizeof buf);
    CloseHandle(h);
}

TEST_F(Device, ReadAndWrite)
{
    HANDLE h = open("\\\\.\\fake0");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[22] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(got, sizeof buf);
    EXPECT_EQ(buf[21], 'r');
    DWORD put = 0;
    EXPECT_TRUE(WriteFile(h, buf, 10, &put, nullptr));
    // The driver takes 10 / 4 * 4 = 8 bytes. A short write still succeeds, so callers have to look
    // at the count.
    EXPECT_EQ(put, 8u);
    put = 99;
    EXPECT_FALSE(WriteFile(h, buf, 0, &put, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(put, 0u);
    got = 99;
    // A null buffer with a length is refused for reads as it is for control requests.
    EXPECT_FALSE(ReadFile(h, nullptr, 4, &got, nullptr));
    EXPECT_EQ(got, 0u);
    CloseHandle(h);
}

TEST_F(Device, RequestsOnHandlesThatAreNoDeviceFile)
{
    HANDLE closed = open("\\\\.\\fake0");
    CloseHandle(closed);
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A live object of another kind, a closed device, null and the failure value of CreateFileA
    // all give the same error.
    const HANDLE bad[] = {ev, closed, nullptr, INVALID_HANDLE_VALUE};
    char buf[8];
    for (HANDLE b : bad) {
        DWORD n = 99;
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControl(b, 1, buf, sizeof buf, buf, sizeof buf, &n, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(n, 0u);
        SetLastError(0);
        EXPECT_FALSE(ReadFile(b, buf, sizeof buf, &n, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(WriteFile(b, buf, sizeof buf, &n, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    CloseHandle(ev);
}

TEST_F(Device, CloseReachesTheDriverWithTheLastReference)
{
    HANDLE h = open("\\\\.\\fake0");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // This second reference keeps the object alive, so the CloseHandle below does not reach the
    // driver yet.
    SxObject *ref = sxplat_ref_object(h);
    ASSERT_NE(ref, nullptr);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(drv.closes.load(), 0);
    sxplat_unref_object(ref);
    EXPECT_EQ(drv.closes.load(), 1);

    // A request still running in the driver keeps its file until it returns.
    h = open("\\\\.\\fake0");
    // Set before the thread starts, so no request can be running and the lock is not needed.
    drv.block = true;
    std::thread t([&] {
        char b[4];
        DWORD n;
        DeviceIoControl(h, 7, b, sizeof b, b, sizeof b, &n, nullptr);
    });
    {
        std::unique_lock<std::mutex> g(drv.lock);
        // Closing before the request is inside the driver could make it fail on a closed handle,
        // and nothing would be held open.
        drv.cv.wait(g, [&] { return drv.entered; });
    }
    EXPECT_TRUE(CloseHandle(h));
    // Still the one close from the first half: the handle is gone, but the running request keeps
    // its file.
    EXPECT_EQ(drv.closes.load(), 1);
    {
        std::lock_guard<std::mutex> g(drv.lock);
        // Changed under the lock, so the waiting request cannot check the flag and then miss the
        // notification.
        drv.release = true;
    }
    drv.cv.notify_all();
    // The file is closed as the request finishes, so the count is settled only after the join.
    t.join();
    EXPECT_EQ(drv.closes.load(), 2);
}

TEST_F(Device, UnregisteredDriverTakesNoNewOpens)
{
    HANDLE h = open("\\\\.\\fake0");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(sxplat_unregister_driver("fake"), 0);
    // Removing a prefix that is not registered gives -1 and changes nothing for the open file.
    EXPECT_EQ(sxplat_unregister_driver("fake"), -1);
    SetLastError(0);
    EXPECT_EQ(open("\\\\.\\fake0"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The file opened before stays with the driver until it is closed.
    DWORD n = 0;
    char buf[4];
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 4u);
    CloseHandle(h);
    EXPECT_EQ(drv.closes.load(), 1);
    ASSERT_EQ(sxplat_register_driver("fake", &kOps, &drv), 0) << "the prefix is free again";
}

TEST_F(Device, MissingCallbacksAreRefused)
{
    // Both prefixes use drv as context, so files opened through "bare" count in the same balance
    // that teardown checks.
    SxDeviceOps openOnly = {FakeDriver::open, FakeDriver::close, nullptr, nullptr, nullptr};
    ASSERT_EQ(sxplat_register_driver("bare", &openOnly, &drv), 0);
    HANDLE h = open("\\\\.\\bare0");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[4];
    DWORD n = 9;
    EXPECT_FALSE(DeviceIoControl(h, 1, buf, 4, buf, 4, &n, nullptr));
    // The handle is valid but has no callback for the request, so the error differs from that of a
    // bad handle.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(ReadFile(h, buf, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    CloseHandle(h);
    EXPECT_EQ(sxplat_unregister_driver("bare"), 0);
}

} // namespace
