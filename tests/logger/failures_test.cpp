/* Every step of both transfers failed in turn, by the system (a refused request) and by the
 * device (an error reply), and the host file missing, unreadable, uncreatable or unwritable:
 * the result, the lines, what the card received, the host file closed on every path and no
 * file left open on the disk. */
#include <sys/stat.h>

#include "logger_fixture.h"

namespace {

constexpr uint32_t kRefusal = ERROR_GEN_FAILURE; /* VErr 203, canERR_HARDWARE */

class TransferFailures : public LoggerTest {
protected:
    void SetUp() override
    {
        LoggerTest::SetUp();
        data = randomBytes(1025, 99); // writes of 512, 512, 1
        in = path("in.bin");
        out = path("out.bin");
        writeHost(in, data);
        fds = openDescriptors();
        ASSERT_GT(fds, 0);
    }

    /* Puts `bytes` on the disk as FILE.BIN, as the copy from the device finds it. */
    void diskFile(const Bytes &bytes)
    {
        ASSERT_EQ(0, carddrv_disk_put(kLogger, 0, "FILE.BIN", bytes.data(), bytes.size()));
        clearLogs();
    }

    /* After the device's error reply to sub-command `sub`: the host file is closed, and the disk
     * file stays open only when the close itself was refused, until the handle is closed. A reply
     * of the device's (the close too) means the device did what it says. */
    void expectClosedAfterReply(uint32_t sub)
    {
        EXPECT_EQ(openDescriptors(), fds);
        EXPECT_EQ(openOnDisk(), sub == 21 ? 1 : 0);
        if (sub == 21) {
            canifClose(handle);
            handle = openHandle(channel);
            ASSERT_GE(handle, 0);
        }
    }

    Bytes data;
    std::string in, out;
    int fds = 0;
};

TEST_F(TransferFailures, CopyToTheDeviceWithEachRequestRefused)
{
    // Requests of the copy: delete, open, three writes, close.
    for (uint32_t n = 1;; n++) {
        SCOPED_TRACE(n);
        carddrv_disk_format(kLogger, 0);
        clearLogs();
        int rule = failNth(kPut, n, kRefusal);
        int32_t r = sxifFileCopyToDevice(handle, in.c_str(), "FILE.BIN");
        uint32_t hits = carddrv_rule_hits(rule);
        carddrv_rule_remove(rule);
        std::vector<uint32_t> subs = subCommands();
        std::string text = debugText();
        EXPECT_EQ(openDescriptors(), fds) << "the host file is closed";
        if (hits == 0) {
            EXPECT_EQ(n, 7u);
            EXPECT_EQ(r, canOK);
            break;
        }
        bool exists = false;
        Bytes disk = onDisk("FILE.BIN", &exists);
        if (n == 1) {
            EXPECT_EQ(r, canOK) << "a refused delete is no error";
            EXPECT_EQ(disk, data);
        } else if (n == 2) {
            EXPECT_EQ(r, canERR_HARDWARE);
            EXPECT_EQ(subs, (std::vector<uint32_t>{23, 19})) << "no close after a refused open";
            EXPECT_NE(text.find("DeviceIoControl ZDEVL_IOCTL_SCRB_PUT_DATA error, stat=31\n"), std::string::npos);
            EXPECT_FALSE(exists);
        } else if (n <= 5) {
            EXPECT_EQ(r, canERR_HARDWARE);
            std::vector<uint32_t> want = {23, 19};
            want.insert(want.end(), n - 2, 22);
            want.push_back(21);
            EXPECT_EQ(subs, want) << "the close follows the refused write";
            EXPECT_EQ(disk, Bytes(data.begin(), data.begin() + 512 * (n - 3))) << "the chunks before it";
            EXPECT_EQ(text.find("failed"), std::string::npos) << "a refused write has no device error line";
        } else {
            EXPECT_EQ(r, canERR_HARDWARE);
            EXPECT_EQ(disk, data);
            // The close never reached the device: the file is open there until the handle goes.
            EXPECT_EQ(openOnDisk(), 1);
            ASSERT_EQ(canOK, canifClose(handle));
            EXPECT_EQ(openOnDisk(), 0);
            handle = openHandle(channel);
            ASSERT_GE(handle, 0);
            continue;
        }
        EXPECT_EQ(openOnDisk(), 0);
    }
}

TEST_F(TransferFailures, CopyToTheDeviceWithEachDeviceError)
{
    struct Case {
        uint32_t sub, nth;
        const char *line;
        std::vector<uint32_t> subs;
        size_t onDisk; /* bytes of the file the disk holds */
    };
    const Case cases[] = {
        {19, 1, "CANIO_SCRB_SUBCMD_OPEN_FILE error 2\nCANIO_SCRB_SUBCMD_WRITE_FILE\n", {23, 19, 21}, 0},
        {22, 1, "CANIO_SCRB_SUBCMD_WRITE_FILE failed.\n", {23, 19, 22, 21}, 0},
        {22, 2, "CANIO_SCRB_SUBCMD_WRITE_FILE failed.\n", {23, 19, 22, 22, 21}, 512},
        {22, 3, "CANIO_SCRB_SUBCMD_WRITE_FILE failed.\n", {23, 19, 22, 22, 22, 21}, 1024},
        {21, 1, "CANIO_SCRB_SUBCMD_CLOSE_FILE failed.\n", {23, 19, 22, 22, 22, 21}, 1025},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sub << " #" << c.nth);
        carddrv_disk_format(kLogger, 0);
        carddrv_scrb_reply_clear(kLogger, 0);
        clearLogs();
        // Error A 2 is VErr 206; the open's device error byte is logged.
        int id = deviceError(c.sub, c.nth, 3, 2, 0, 2);
        EXPECT_EQ(sxifFileCopyToDevice(handle, in.c_str(), "FILE.BIN"), canERR_VERR_206);
        EXPECT_EQ(carddrv_scrb_reply_hits(kLogger, 0, id), 1);
        EXPECT_EQ(subCommands(), c.subs);
        std::string text = debugText();
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_EQ(countOf(text, "error 2\n") + countOf(text, "failed.\n"), 1u) << "one device error line";
        EXPECT_EQ(countOf(text, "CANIO_SCRB_SUBCMD_WRITE_FILE\n"), 1u) << "before the write loop, always";
        bool exists = false;
        Bytes disk = onDisk("FILE.BIN", &exists);
        if (c.sub == 19) {
            EXPECT_FALSE(exists);
        } else {
            EXPECT_EQ(disk, Bytes(data.begin(), data.begin() + c.onDisk));
        }
        expectClosedAfterReply(c.sub);
    }
}

TEST_F(TransferFailures, CopyToTheDeviceOfAFullDisk)
{
    ASSERT_EQ(0, carddrv_disk_set_capacity(kLogger, 0, 1000));
    clearLogs();
    EXPECT_EQ(sxifFileCopyToDevice(handle, in.c_str(), "FILE.BIN"), canERR_NO_MEMORY);
    EXPECT_EQ(subCommands(), (std::vector<uint32_t>{23, 19, 22, 22, 21}));
    EXPECT_NE(debugText().find("CANIO_SCRB_SUBCMD_WRITE_FILE failed.\n"), std::string::npos);
    EXPECT_EQ(onDisk("FILE.BIN"), Bytes(data.begin(), data.begin() + 512)) << "what fitted";
    EXPECT_EQ(openOnDisk(), 0);
    EXPECT_EQ(openDescriptors(), fds);
}

TEST_F(TransferFailures, CopyToTheDeviceOfAHostFileThatCannotBeRead)
{
    std::string missing = path("none.bin");
    EXPECT_EQ(sxifFileCopyToDevice(handle, missing.c_str(), "FILE.BIN"), canERR_HOST_FILE);
    EXPECT_TRUE(controlLog().empty()) << "nothing sent";
    EXPECT_TRUE(debugHas("Could not open the file '" + missing + "'\n"));

    // A directory opens for reading here but reads fail: that is no empty file.
    clearLogs();
    EXPECT_EQ(sxifFileCopyToDevice(handle, dir.c_str(), "FILE.BIN"), canERR_HOST_FILE);
    EXPECT_TRUE(debugHas("fread failed\n"));
    EXPECT_EQ(subCommands(), (std::vector<uint32_t>{23, 19, 21}));
    EXPECT_EQ(openOnDisk(), 0);
    EXPECT_EQ(openDescriptors(), fds);
}

TEST_F(TransferFailures, CopyToTheDeviceOfANameInUse)
{
    // The delete refused, the open finds the old file: the device's "name in use" (error A 6).
    diskFile(Bytes{1, 2});
    int rule = failNth(kPut, 1, kRefusal);
    EXPECT_EQ(sxifFileCopyToDevice(handle, in.c_str(), "FILE.BIN"), canERR_VERR_204);
    carddrv_rule_remove(rule);
    EXPECT_EQ(subCommands(), (std::vector<uint32_t>{23, 19, 21}));
    EXPECT_TRUE(debugHas("CANIO_SCRB_SUBCMD_OPEN_FILE error 6\n"));
    EXPECT_EQ(onDisk("FILE.BIN"), (Bytes{1, 2}));
    EXPECT_EQ(openDescriptors(), fds);
}

TEST_F(TransferFailures, CopyFromTheDeviceWithEachRequestRefused)
{
    diskFile(randomBytes(2000, 5)); // reads of 996, 996, 8 and the empty one
    Bytes disk = onDisk("FILE.BIN");
    // Reads refused in turn: what came before them is in the host file, the close is sent.
    for (uint32_t n = 1;; n++) {
        SCOPED_TRACE(n);
        remove(out.c_str());
        clearLogs();
        int rule = failNth(kGet, n, kRefusal);
        int32_t r = sxifFileCopyFromDevice(handle, "FILE.BIN", out.c_str());
        uint32_t hits = carddrv_rule_hits(rule);
        carddrv_rule_remove(rule);
        EXPECT_EQ(openDescriptors(), fds);
        EXPECT_EQ(openOnDisk(), 0);
        if (hits == 0) {
            EXPECT_EQ(n, 5u);
            EXPECT_EQ(r, canOK);
            break;
        }
        EXPECT_EQ(r, canERR_HARDWARE);
        std::vector<Scrb> log = scrbLog();
        ASSERT_EQ(log.size(), n + 2);
        EXPECT_TRUE(log[n].failed);
        EXPECT_EQ(log.back().sub, 21u);
        EXPECT_EQ(log.back().payloadLength, 14u);
        size_t got = std::min<size_t>(996 * (n - 1), disk.size());
        EXPECT_EQ(readHost(out), Bytes(disk.begin(), disk.begin() + got));
    }

    // The open refused: nothing more is sent and no host file made.
    remove(out.c_str());
    clearLogs();
    int rule = failNth(kPut, 1, kRefusal);
    EXPECT_EQ(sxifFileCopyFromDevice(handle, "FILE.BIN", out.c_str()), canERR_HARDWARE);
    carddrv_rule_remove(rule);
    EXPECT_EQ(subCommands(), (std::vector<uint32_t>{19}));
    EXPECT_TRUE(debugHas("DeviceIoControl ZDEVL_IOCTL_SCRB_PUT_DATA error, stat=31\n"));
    bool exists = true;
    readHost(out, &exists);
    EXPECT_FALSE(exists);
    EXPECT_EQ(openDescriptors(), fds);

    // The close refused: the whole file came, the result is the close's.
    clearLogs();
    rule = failNth(kPut, 2, kRefusal);
    EXPECT_EQ(sxifFileCopyFromDevice(handle, "FILE.BIN", out.c_str()), canERR_HARDWARE);
    carddrv_rule_remove(rule);
    EXPECT_EQ(readHost(out), disk);
    EXPECT_EQ(openDescriptors(), fds);
    EXPECT_EQ(openOnDisk(), 1) << "the close never reached the device";
    ASSERT_EQ(canOK, canifClose(handle));
    handle = -1;
    EXPECT_EQ(openOnDisk(), 0) << "closing the handle closes it";
}

TEST_F(TransferFailures, CopyFromTheDeviceWithEachDeviceError)
{
    diskFile(randomBytes(2000, 6));
    Bytes disk = onDisk("FILE.BIN");
    struct Case {
        uint32_t sub, nth, kind, errorA;
        int32_t result;
        const char *line;
        size_t hostBytes; /* bytes in the host file; -1: no host file */
    };
    const size_t none = (size_t)-1;
    const Case cases[] = {
        {19, 1, 3, 1, canERR_VERR_207, "CANIO_SCRB_SUBCMD_OPEN_FILE error 1\n", none},
        {20, 1, 3, 2, canERR_VERR_206, nullptr, 0},
        {20, 2, 3, 2, canERR_VERR_206, nullptr, 996},
        {20, 3, 3, 2, canERR_VERR_206, nullptr, 1992},
        {20, 4, 3, 2, canERR_VERR_206, nullptr, 2000},
        // A reply kind other than 0 and 3 ends the copy without that chunk, and is no error.
        {20, 2, 1, 0, canOK, nullptr, 996},
        {21, 1, 3, 2, canERR_VERR_206, "CANIO_SCRB_SUBCMD_CLOSE_FILE failed.\n", 2000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sub << " #" << c.nth << " kind " << c.kind);
        remove(out.c_str());
        carddrv_scrb_reply_clear(kLogger, 0);
        clearLogs();
        int id = deviceError(c.sub, c.nth, c.kind, c.errorA, 0, c.errorA);
        EXPECT_EQ(sxifFileCopyFromDevice(handle, "FILE.BIN", out.c_str()), c.result);
        EXPECT_EQ(carddrv_scrb_reply_hits(kLogger, 0, id), 1);
        if (c.line) {
            EXPECT_TRUE(debugHas(c.line)) << debugText();
        }
        std::vector<uint32_t> subs = subCommands();
        EXPECT_EQ(subs.back() == 21, c.sub != 19) << "the close follows an open the device accepted";
        bool exists = false;
        Bytes host = readHost(out, &exists);
        EXPECT_EQ(exists, c.hostBytes != none);
        if (c.hostBytes != none) {
            EXPECT_EQ(host, Bytes(disk.begin(), disk.begin() + c.hostBytes));
        }
        expectClosedAfterReply(c.sub);
    }
}

TEST_F(TransferFailures, CopyFromTheDeviceOfAMissingFile)
{
    EXPECT_EQ(sxifFileCopyFromDevice(handle, "NONE.BIN", out.c_str()), canERR_VERR_207);
    EXPECT_EQ(subCommands(), (std::vector<uint32_t>{19}));
    EXPECT_TRUE(debugHas("CANIO_SCRB_SUBCMD_OPEN_FILE error 1\n"));
    bool exists = true;
    readHost(out, &exists);
    EXPECT_FALSE(exists);
}

TEST_F(TransferFailures, CopyFromTheDeviceToAHostFileThatCannotBeWritten)
{
    diskFile(randomBytes(10000, 8));
    std::string noDir = path("no/such/dir.bin");
    EXPECT_EQ(sxifFileCopyFromDevice(handle, "FILE.BIN", noDir.c_str()), canERR_HOST_FILE);
    EXPECT_TRUE(debugHas("Could not create the file '" + noDir + "'\n"));
    EXPECT_EQ(subCommands(), (std::vector<uint32_t>{19, 21})) << "the device file is closed, nothing read";
    EXPECT_EQ(openOnDisk(), 0);
    EXPECT_EQ(openDescriptors(), fds);

    // A full host disk: the write that reaches it fails.
    clearLogs();
    EXPECT_EQ(sxifFileCopyFromDevice(handle, "FILE.BIN", "/dev/full"), canERR_HOST_FILE);
    EXPECT_TRUE(debugHas("fwrite failed "));
    EXPECT_EQ(subCommands().back(), 21u);
    EXPECT_EQ(openOnDisk(), 0);
    EXPECT_EQ(openDescriptors(), fds);

    // A file small enough to sit in the host's buffer fails only at its close: still no success.
    diskFile(Bytes{1, 2, 3});
    EXPECT_EQ(sxifFileCopyFromDevice(handle, "FILE.BIN", "/dev/full"), canERR_HOST_FILE);
    EXPECT_TRUE(debugHas("Could not write the file '/dev/full'\n"));
    EXPECT_EQ(subCommands().back(), 21u);
    EXPECT_EQ(openDescriptors(), fds);
}

TEST_F(TransferFailures, CopyFromTheDeviceOfAChunkLargerThanTheRecord)
{
    diskFile(randomBytes(100, 9));
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_CONTROL;
    rule.code = kGet;
    rule.nth = 1;
    rule.patchOffset = 24;
    rule.patchValue = 997;
    ASSERT_GE(carddrv_rule_add(&rule), 0);
    EXPECT_EQ(sxifFileCopyFromDevice(handle, "FILE.BIN", out.c_str()), canERR_TX_QUEUE_FULL) << "VErr 11";
    EXPECT_TRUE(debugHas("CANIO_SCRB_SUBCMD_READ_FILE chunk of 997 bytes\n"));
    EXPECT_EQ(readHost(out), Bytes()) << "nothing of the chunk written";
    EXPECT_EQ(subCommands(), (std::vector<uint32_t>{19, 20, 21}));
    EXPECT_EQ(openDescriptors(), fds);
}

/* The library does not look at the byte count of a reply (the driver answers in place), so a
 * cut reply leaves what the request held there; whatever the cut, no transfer hangs, reads past
 * its record or leaves a host file or a device file open. */
TEST_F(TransferFailures, CutRepliesAtEveryLength)
{
    diskFile(randomBytes(1500, 10));
    for (uint32_t code : {kPut, kGet}) {
        for (int32_t limit : {0, 4, 16, 24, 27, 28, 100}) {
            SCOPED_TRACE(testing::Message() << std::hex << code << std::dec << " cut to " << limit);
            CarddrvRule rule;
            carddrv_rule_init(&rule);
            rule.op = CARDDRV_OP_CONTROL;
            rule.code = code;
            rule.replyLimit = limit;
            int id = carddrv_rule_add(&rule);
            ASSERT_GE(id, 0);
            sxifFileCopyFromDevice(handle, "FILE.BIN", out.c_str());
            sxifFileCopyToDevice(handle, in.c_str(), "COPY.BIN");
            EXPECT_GT(carddrv_rule_hits(id), 0u);
            carddrv_rule_remove(id);
            EXPECT_EQ(openDescriptors(), fds);
            EXPECT_EQ(openOnDisk(), 0);
        }
    }
}

TEST_F(TransferFailures, DeleteRefusedOrAnsweredWithAnError)
{
    diskFile(Bytes{4});
    int rule = failNth(kPut, 1, kRefusal);
    EXPECT_EQ(sxifFileDelete(handle, "FILE.BIN"), canERR_HARDWARE);
    carddrv_rule_remove(rule);
    EXPECT_EQ(debugText(), "sxifFileDelete\nCANIO_SCRB_SUBCMD_DELETE_FILE\n"
                           "DeviceIoControl ZDEVL_IOCTL_SCRB_PUT_DATA error, stat=31\ncanERR_HARDWARE, VErr=203\n");
    EXPECT_EQ(carddrv_disk_count(kLogger, 0), 1);

    clearLogs();
    EXPECT_EQ(sxifFileDelete(handle, "NONE.BIN"), canERR_VERR_207);
    EXPECT_EQ(debugText(), "sxifFileDelete\nCANIO_SCRB_SUBCMD_DELETE_FILE\nCANIO_SCRB_SUBCMD_DELETE_FILE error 1\n");

    // A file another transfer holds open is the device's to refuse (error A 7).
    clearLogs();
    rule = failNth(kPut, 2, kRefusal);
    EXPECT_EQ(sxifFileCopyFromDevice(handle, "FILE.BIN", out.c_str()), canERR_HARDWARE);
    carddrv_rule_remove(rule);
    EXPECT_EQ(sxifFileDelete(handle, "FILE.BIN"), canERR_VERR_204);
    EXPECT_EQ(sxifFileDiskFormat(handle), canERR_HARDWARE) << "no format while a file is open";
    EXPECT_EQ(carddrv_disk_count(kLogger, 0), 1);
}

} // namespace
