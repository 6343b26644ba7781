/* Device file names: the 8.3 limit the library checks before anything is sent or opened, the
 * names the device refuses, names of files past the last one, and the argument checks of the
 * disk exports; then a card without a disk. */
#include "logger_fixture.h"

namespace {

// Eight characters, a dot and three more make 12, the longest name the library lets through; k13
// adds one letter to the base.
const char *const k12 = "ABCDEFGH.TXT";  /* 12 characters: accepted */
const char *const k13 = "ABCDEFGHI.TXT"; /* 13: refused by the library */

// Goes to the device, back and away again under the longest name allowed, so the limit is shown to
// include 12 for both copies and for the delete.
TEST_F(LoggerTest, NamesOfTwelveCharactersAreAccepted)
{
    std::string in = path("in.bin"), out = path("out.bin");
    writeHost(in, Bytes{1, 2, 3});
    EXPECT_EQ(canOK, sxifFileCopyToDevice(handle, in.c_str(), k12));
    EXPECT_EQ(canOK, sxifFileCopyFromDevice(handle, k12, out.c_str()));
    EXPECT_EQ(readHost(out), (Bytes{1, 2, 3}));
    EXPECT_EQ(canOK, sxifFileDelete(handle, k12));
    EXPECT_EQ(carddrv_disk_count(kLogger, 0), 0);
}

TEST_F(LoggerTest, NamesOfThirteenCharactersSendNothingAndTouchNoHostFile)
{
    std::string missing = path("none.bin"), out = path("out.bin");
    // The trace prints the descriptor behind the handle, not the handle number.
    unsigned dev = (unsigned)(uintptr_t)handleTable[handle].fileHandle;
    // The host file is missing too: the name is refused first.
    EXPECT_EQ(sxifFileCopyToDevice(handle, missing.c_str(), k13), canERR_PARAM);
    // Nothing follows the refused name, not even a newline, and there is no SCRB line: the check
    // ends the call before the delete that opens a normal copy.
    EXPECT_EQ(debugText(), "sxifFileCopyToDevice\n" +
                               fmt("hnd: 0x%x, canio_file_copy_to %s ->%s\n", dev, missing.c_str(), k13) +
                               "Filenames are limited to 8+1+3 bytes.\n" + k13);
    clearLogs();
    EXPECT_EQ(sxifFileCopyFromDevice(handle, k13, out.c_str()), canERR_PARAM);
    EXPECT_EQ(debugText(),
              std::string("sxifFileCopyFromDevice\nScribon filenames are limited to 8+1+3 bytes.\n") + k13);
    // Starts as true so that the false below must come from readHost finding no file.
    bool exists = true;
    readHost(out, &exists);
    EXPECT_FALSE(exists) << "no host file created";
    clearLogs();
    EXPECT_EQ(sxifFileDelete(handle, k13), canERR_PARAM);
    EXPECT_EQ(debugText(), std::string("sxifFileDelete\nScribon filenames are limited to 8+1+3 bytes.\n") + k13);
    EXPECT_TRUE(controlLog().empty());
}

// Each name passes the library's length check and is stopped by the device: twelve letters with no
// dot, a slash, no characters at all, and an extension of four letters.
TEST_F(LoggerTest, NamesTheDeviceRefuses)
{
    // Within 12 characters but not 8.3: the device's error A 4, VErr 101.
    std::string in = path("in.bin");
    writeHost(in, Bytes{1});
    for (const char *name : {"ABCDEFGHIJKL", "A/B.TXT", "", "NAME.LONG"}) {
        SCOPED_TRACE(name);
        clearLogs();
        EXPECT_EQ(sxifFileCopyToDevice(handle, in.c_str(), name), canERR_PARAM);
        EXPECT_TRUE(debugHas("CANIO_SCRB_SUBCMD_OPEN_FILE error 4\n"));
        // Delete, open, close, with no write (22) between: the delete's outcome does not stop the
        // copy, the refused open does, and the close is sent even so.
        EXPECT_EQ(subCommands(), (std::vector<uint32_t>{23, 19, 21}));
    }
    EXPECT_EQ(carddrv_disk_count(kLogger, 0), 0);
}

TEST_F(LoggerTest, NamesPastTheLastFileAndNameArguments)
{
    std::string in = path("in.bin");
    writeHost(in, Bytes{1});
    ASSERT_EQ(canOK, sxifFileCopyToDevice(handle, in.c_str(), "ONE.BIN"));
    clearLogs();
    char name[16];
    memset(name, 0x55, sizeof name);
    // One file is on the disk, so its number is 0 and 1 is the first past the end; 65535 is the
    // largest number that 16 bits can hold.
    for (int32_t fileNo : {1, 2, 65535}) {
        SCOPED_TRACE(fileNo);
        clearLogs();
        EXPECT_EQ(sxifFileGetName(handle, fileNo, name, sizeof name), canERR_PARAM);
        EXPECT_EQ(debugText(), "sxifFileGetName\nDeviceIoControl ZDEV_IOCTL_GET_FILE_NAME error, stat=87\n");
        EXPECT_EQ((uint8_t)name[0], 0x55) << "the buffer is untouched";
    }
    // The numbers above did reach the driver; emptying the log here lets the empty check below
    // speak for the argument errors alone.
    clearLogs();
    // File 0 exists, so the refusal is for the size: twelve characters and a terminator need 13
    // bytes. The next call has the size right and lacks the buffer.
    EXPECT_EQ(sxifFileGetName(handle, 0, name, 12), canERR_PARAM);
    EXPECT_EQ(sxifFileGetName(handle, 0, nullptr, 13), canERR_PARAM);
    uint32_t *none = nullptr;
    EXPECT_EQ(sxifFileGetCount(handle, none), canERR_PARAM);
    EXPECT_EQ(sxifFileCopyToDevice(handle, nullptr, "A.BIN"), canERR_PARAM);
    EXPECT_EQ(sxifFileCopyToDevice(handle, in.c_str(), nullptr), canERR_PARAM);
    EXPECT_EQ(sxifFileCopyFromDevice(handle, nullptr, in.c_str()), canERR_PARAM);
    EXPECT_EQ(sxifFileCopyFromDevice(handle, "ONE.BIN", nullptr), canERR_PARAM);
    EXPECT_EQ(sxifFileDelete(handle, nullptr), canERR_PARAM);
    EXPECT_TRUE(controlLog().empty()) << "argument errors send nothing";
    EXPECT_EQ((uint8_t)name[0], 0x55);
}

TEST_F(LoggerTest, ANameOfThirteenBytesFromTheDriverIsTerminated)
{
    std::string in = path("in.bin");
    writeHost(in, Bytes{1});
    ASSERT_EQ(canOK, sxifFileCopyToDevice(handle, in.c_str(), "ONE.BIN"));
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_CONTROL;
    rule.code = kFileName;
    // The patch is a 32-bit word, so it covers four name bytes. ONE.BIN and its terminator at byte
    // 7 lie before it and the string still reads the same, while byte 12 would be an 'A' if the
    // library did not end the name itself.
    rule.patchOffset = 25; /* name bytes 9 to 12 */
    rule.patchValue = 0x41414141;
    ASSERT_GE(carddrv_rule_add(&rule), 0);
    char name[20];
    memset(name, 0x55, sizeof name);
    ASSERT_EQ(canOK, sxifFileGetName(handle, 0, name, sizeof name));
    EXPECT_STREQ(name, "ONE.BIN");
    EXPECT_EQ(std::string(name + 9, 3), "AAA") << "the driver's bytes as it gave them";
    EXPECT_EQ(name[12], '\0') << "the 13th byte is always the terminator";
    EXPECT_EQ((uint8_t)name[13], 0x55);
}

TEST_F(LoggerTest, CountRefusedReportsNoFiles)
{
    std::string in = path("in.bin");
    writeHost(in, Bytes{1});
    ASSERT_EQ(canOK, sxifFileCopyToDevice(handle, in.c_str(), "ONE.BIN"));
    clearLogs();
    int rule = failNth(kCountFiles, 0, ERROR_NOT_READY);
    // Not 0, so that the 0 below is seen to be written by the failing call.
    uint32_t count = 7;
    EXPECT_EQ(sxifFileGetCount(handle, &count), canERR_INTERNAL_ERROR) << "VErr 113";
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(debugHas("DeviceIoControl ZDEV_IOCTL_COUNT_FILES error, stat=21\n"));
    carddrv_rule_remove(rule);
    rule = failNth(kDiskFormat, 0, ERROR_GEN_FAILURE);
    EXPECT_EQ(sxifFileDiskFormat(handle), canERR_HARDWARE);
    carddrv_rule_remove(rule);
    EXPECT_EQ(carddrv_disk_count(kLogger, 0), 1);
}

/* The default card has no disk: its driver does not know the file requests. */
TEST_F(LoggerTest, ACardWithoutADiskAnswersNotImplemented)
{
    int32_t other = -1;
    for (uint32_t i = 0; i < channelList.count; i++) {
        if (strcmp(channelList.entry[i].deviceName, "sxpcie0a") == 0) {
            other = canifOpenInternal((int32_t)i, 78, 0, 0);
        }
    }
    ASSERT_GE(other, 0);
    std::string in = path("in.bin"), out = path("out.bin");
    writeHost(in, Bytes{1});
    uint32_t count = 5;
    char name[13];
    EXPECT_EQ(sxifFileCopyToDevice(other, in.c_str(), "A.BIN"), canERR_NOT_IMPLEMENTED);
    EXPECT_EQ(sxifFileCopyFromDevice(other, "A.BIN", out.c_str()), canERR_NOT_IMPLEMENTED);
    EXPECT_EQ(sxifFileDelete(other, "A.BIN"), canERR_NOT_IMPLEMENTED);
    EXPECT_EQ(sxifFileGetCount(other, &count), canERR_NOT_IMPLEMENTED);
    EXPECT_EQ(count, 0u);
    // 13 bytes pass the size check, so the answer comes from the driver and not from the
    // arguments.
    EXPECT_EQ(sxifFileGetName(other, 0, name, 13), canERR_NOT_IMPLEMENTED);
    EXPECT_EQ(sxifFileDiskFormat(other), canERR_NOT_IMPLEMENTED);
    // TearDown closes the fixture's own handle, not this one.
    EXPECT_EQ(canOK, canifClose(other));
}

} // namespace
