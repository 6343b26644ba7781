/* Whole files to a logger's disk and back: byte-exact round trips of every chunk boundary and of
 * a few megabytes, the requests the card received for each, and the trace of a transfer. */
#include "logger_fixture.h"

namespace {

TEST_F(LoggerTest, RoundTripsAreByteExactAndTheDiskHoldsExactlyTheFile)
{
    // Writes carry up to 512 bytes and reads up to 996, so the sizes sit on and beside both
    // limits: 511, 512 and 513 for the way in, 996 and 997 for the way out. 1025 is two full
    // writes and one byte; the last size ends in a short chunk both ways.
    const size_t sizes[] = {0, 1, 511, 512, 513, 996, 997, 1025, 3 * 1024 * 1024 + 77};
    // Taken before the first transfer, as the level each pass must return to.
    int fds = openDescriptors();
    uint32_t seed = 1;
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        Bytes data = randomBytes(size, seed++);
        std::string in = path("in.bin"), out = path("out.bin");
        writeHost(in, data);
        clearLogs();
        ASSERT_EQ(canOK, sxifFileCopyToDevice(handle, in.c_str(), "DATA.BIN"));

        std::vector<Scrb> to = scrbLog();
        // Rounded up: 513 bytes take 2 writes, 0 bytes none. With the delete, the open and the
        // close that makes 5 and 3 requests.
        size_t writes = (size + 511) / 512;
        ASSERT_EQ(to.size(), writes + 3);
        EXPECT_EQ(to[0].sub, 23u);
        EXPECT_EQ(to[0].name, "DATA.BIN");
        EXPECT_EQ(to[0].payloadLength, 14u);
        EXPECT_EQ(to[1].sub, 19u);
        EXPECT_EQ(to[1].mode, 2u);
        EXPECT_EQ(to[1].name, "DATA.BIN");
        EXPECT_EQ(to[1].payloadLength, 14u);
        for (size_t i = 0; i < writes; i++) {
            // Full chunks up to the last, which takes the rest: for 513 bytes, 512 and then 513 -
            // 512 = 1.
            uint32_t n = (uint32_t)(i + 1 < writes ? 512 : size - 512 * i);
            EXPECT_EQ(to[2 + i].sub, 22u);
            EXPECT_EQ(to[2 + i].code, kPut);
            EXPECT_EQ(to[2 + i].chunk, n);
            EXPECT_EQ(to[2 + i].payloadLength, n + 4);
            // The data starts at byte 28, after 24 bytes of header and the length word. The
            // comparison stops at what a log entry has room for; the onDisk check below covers the
            // whole file.
            size_t kept = std::min<size_t>(n, CARDDRV_LOG_BYTES - 28);
            EXPECT_EQ(0, memcmp(to[2 + i].in.data() + 28, data.data() + 512 * i, kept));
        }
        EXPECT_EQ(to.back().sub, 21u);
        EXPECT_EQ(to.back().payloadLength, 12u);
        EXPECT_EQ(onDisk("DATA.BIN"), data);
        EXPECT_EQ(carddrv_disk_count(kLogger, 0), 1) << "the copy replaced the one before";
        EXPECT_EQ(openOnDisk(), 0);

        clearLogs();
        ASSERT_EQ(canOK, sxifFileCopyFromDevice(handle, "DATA.BIN", out.c_str()));
        std::vector<Scrb> from = scrbLog();
        // Chunks of 996 and the empty one that ends the file; none for an empty file.
        size_t reads = size == 0 ? 0 : (size + 995) / 996 + 1;
        ASSERT_EQ(from.size(), reads + 2);
        EXPECT_EQ(from[0].sub, 19u);
        EXPECT_EQ(from[0].mode, 1u);
        EXPECT_EQ(from[0].payloadLength, 14u);
        for (size_t i = 0; i < reads; i++) {
            EXPECT_EQ(from[1 + i].code, kGet);
            EXPECT_EQ(from[1 + i].sub, 20u);
            EXPECT_EQ(from[1 + i].payloadLength, 1000u);
        }
        EXPECT_EQ(from.back().sub, 21u);
        EXPECT_EQ(from.back().payloadLength, 14u);
        // An empty file and no file both read as no bytes; the flag tells them apart for size 0.
        bool exists = false;
        EXPECT_EQ(readHost(out, &exists), data);
        EXPECT_TRUE(exists);
        EXPECT_EQ(openOnDisk(), 0);
        EXPECT_EQ(openDescriptors(), fds) << "every host file closed";
    }
}

TEST_F(LoggerTest, TransfersTraceTheirSteps)
{
    std::string in = path("in.bin"), out = path("out.bin");
    // 513 bytes need two writes, yet the write line stands once in the trace; on the way back the
    // byte total is printed between the open and the close.
    writeHost(in, randomBytes(513, 7));
    clearLogs();
    ASSERT_EQ(canOK, sxifFileCopyToDevice(handle, in.c_str(), "LOG1.TXT"));
    unsigned dev = (unsigned)(uintptr_t)handleTable[handle].fileHandle;
    EXPECT_EQ(debugText(), "sxifFileCopyToDevice\n" +
                               fmt("hnd: 0x%x, canio_file_copy_to %s ->LOG1.TXT\n", dev, in.c_str()) +
                               "CANIO_SCRB_SUBCMD_DELETE_FILE\nCANIO_SCRB_SUBCMD_WRITE_FILE\n");
    clearLogs();
    ASSERT_EQ(canOK, sxifFileCopyFromDevice(handle, "LOG1.TXT", out.c_str()));
    EXPECT_EQ(debugText(), "sxifFileCopyFromDevice\nCANIO_SCRB_SUBCMD_OPEN_FILE\nLOG1.TXT contains 513 bytes.\n"
                           "CANIO_SCRB_SUBCMD_CLOSE_FILE\n");
}

TEST_F(LoggerTest, FilesAreCountedAndNamedInCreationOrder)
{
    std::string in = path("in.bin");
    writeHost(in, Bytes{1, 2, 3});
    for (const char *name : {"B.TXT", "A.TXT", "12345678.ABC"}) {
        ASSERT_EQ(canOK, sxifFileCopyToDevice(handle, in.c_str(), name));
    }
    // To the disk this is the same file as B.TXT, so the count stays at 3.
    ASSERT_EQ(canOK, sxifFileCopyToDevice(handle, in.c_str(), "b.txt")) << "names compare without case";
    clearLogs();
    uint32_t count = 99;
    ASSERT_EQ(canOK, sxifFileGetCount(handle, &count));
    EXPECT_EQ(count, 3u);
    std::vector<CarddrvLogEntry> log = controlLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].code, kCountFiles);
    EXPECT_EQ(Bytes(log[0].in, log[0].in + log[0].inLen), Bytes(32, 0));

    // A copy deletes the file first, so the replaced one goes to the end.
    const char *want[] = {"A.TXT", "12345678.ABC", "b.txt"};
    for (int32_t i = 0; i < 3; i++) {
        char name[20];
        memset(name, 0x55, sizeof name);
        clearLogs();
        ASSERT_EQ(canOK, sxifFileGetName(handle, i, name, 13));
        EXPECT_STREQ(name, want[i]);
        EXPECT_EQ((uint8_t)name[13], 0x55) << "13 bytes at most";
        log = controlLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].code, kFileName);
        EXPECT_EQ(Bytes(log[0].in, log[0].in + log[0].inLen), words({(uint32_t)i}, 32));
    }
    char name[13];
    // 65537 is 0x10001; its low half is 1, the second file.
    ASSERT_EQ(canOK, sxifFileGetName(handle, 65536 + 1, name, 13)) << "the file number's low 16 bits";
    EXPECT_STREQ(name, "12345678.ABC");

    clearLogs();
    ASSERT_EQ(canOK, sxifFileDiskFormat(handle));
    log = controlLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].code, kDiskFormat);
    EXPECT_EQ(Bytes(log[0].in, log[0].in + log[0].inLen), Bytes(28, 0));
    EXPECT_EQ(debugText(), "sxifFileDiskFormat\n");
    // An OK and one logged request do not show an empty disk, so the count is asked again.
    ASSERT_EQ(canOK, sxifFileGetCount(handle, &count));
    EXPECT_EQ(count, 0u);
}

TEST_F(LoggerTest, DeleteRemovesTheFile)
{
    std::string in = path("in.bin");
    writeHost(in, Bytes{9});
    ASSERT_EQ(canOK, sxifFileCopyToDevice(handle, in.c_str(), "OLD.LOG"));
    clearLogs();
    // The case differs from the stored name: it goes out as typed, and the device still finds
    // OLD.LOG.
    ASSERT_EQ(canOK, sxifFileDelete(handle, "old.log"));
    std::vector<Scrb> log = scrbLog();
    // One request does it: a delete has no open or close around it.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].sub, 23u);
    EXPECT_EQ(log[0].name, "old.log");
    EXPECT_EQ(log[0].payloadLength, 14u);
    EXPECT_EQ(debugText(), "sxifFileDelete\nCANIO_SCRB_SUBCMD_DELETE_FILE\n");
    EXPECT_EQ(carddrv_disk_count(kLogger, 0), 0);
}

} // namespace
