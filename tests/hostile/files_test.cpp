/* Host files a careless host names: a directory, an empty file, an endless device, a target
 * that cannot be written. The transfer ends with a defined error or a success, the device's
 * refusal stops an endless one, and no host or device file stays open. */
#include <fstream>

#include "carddrv_disk.h"
#include "carddrv_logger.h"
#include "export_table.h"

namespace hostile {
namespace {

// Every test gets a logger card beside the default one, and logger is a handle on the channel that
// owns its disk.
class FileTest : public HostileTest {
protected:
    void SetUp() override
    {
        HostileTest::SetUp();
        // The base set-up has already started the library, so it is unloaded before the second
        // card goes in; start() then enumerates both cards and opens h0 and h1 afresh.
        canifUnloadLibrary();
        ASSERT_EQ(0, carddrv_logger_install(CARDDRV_LOGGER_DRIVER, 0, 64 * 1024));
        start();
        for (uint32_t i = 0; i < channelList.count; i++) {
            // The channel is found by its device name, so the test does not depend on the
            // enumeration order. Without a match logger stays -1 and the assertion below ends the
            // set-up.
            if (strcmp(channelList.entry[i].deviceName, "sxlogr0a") == 0)
                logger = canifOpenInternal(int32_t(i), 30, 0, 0);
        }
        ASSERT_GE(logger, 0);
        std::ofstream(hostFile, std::ios::binary) << "some bytes";
        // The temporary stream is destroyed at the end of the statement, which leaves a closed
        // file of length zero.
        std::ofstream(emptyFile, std::ios::binary);
    }
    void TearDown() override
    {
        // Counted before the base tear-down unloads the library: logger is still open here, so the
        // transfers must have closed their files themselves.
        EXPECT_EQ(0, carddrv_disk_open_files(CARDDRV_LOGGER_DRIVER, 0)) << "no device file stays open";
        remove(hostFile.c_str());
        remove(emptyFile.c_str());
        remove(outFile.c_str());
        HostileTest::TearDown();
    }

    int32_t logger = -1;
    std::string hostFile = tempPath("f.bin"), emptyFile = tempPath("empty.bin"), outFile = tempPath("o.bin");
};

TEST_F(FileTest, HostFilesThatAreNoFiles)
{
    EXPECT_LT(sxifFileCopyToDevice(logger, "/tmp", "DIR.TXT"), 0) << "a directory";
    EXPECT_EQ(0, sxifFileCopyToDevice(logger, emptyFile.c_str(), "EMPTY.TXT"));
    EXPECT_LT(sxifFileCopyToDevice(logger, "/dev/zero", "ZERO.TXT"), 0) << "endless: the disk fills";
    // The partial file still occupies the full disk, so it has to go before A.TXT can be copied.
    EXPECT_EQ(0, sxifFileDelete(logger, "ZERO.TXT")) << "what was written stays until deleted";
    EXPECT_EQ(0, sxifFileCopyToDevice(logger, hostFile.c_str(), "A.TXT"));
    // /dev/full can be opened but refuses the data with a no-space error, so the failure shows up
    // only on a write or flush.
    EXPECT_EQ(canERR_HOST_FILE, sxifFileCopyFromDevice(logger, "A.TXT", "/dev/full")) << "a full device";
    EXPECT_EQ(canERR_HOST_FILE, sxifFileCopyFromDevice(logger, "A.TXT", "/tmp")) << "a directory";
    EXPECT_EQ(canERR_HOST_FILE, sxifFileCopyFromDevice(logger, "A.TXT", "")) << "no name";
    EXPECT_EQ(0, sxifFileCopyFromDevice(logger, "A.TXT", outFile.c_str()));
    EXPECT_EQ(0, sxifFileCopyFromDevice(logger, "EMPTY.TXT", outFile.c_str()));
    uint32_t count = 0;
    EXPECT_EQ(0, sxifFileGetCount(logger, &count));
    // With two files on the disk this asks for numbers 2, 3, 65535 and -1, none of which names a
    // file.
    for (int32_t no : {int32_t(count), int32_t(count) + 1, 0xFFFF, -1}) {
        char name[13];
        EXPECT_LT(sxifFileGetName(logger, no, name, sizeof name), 0) << no;
    }
    EXPECT_EQ(0, sxifFileDiskFormat(logger));
    EXPECT_EQ(0, sxifFileGetCount(logger, &count));
    EXPECT_EQ(0u, count);
}

TEST_F(FileTest, ScriptsThatAreNoFiles)
{
    ASSERT_EQ(0, carddrv_script_set_capacity(kBase, 0, 0, 4096));
    EXPECT_LT(sxifScriptLoadFile(h0, 1, "/tmp"), 0) << "a directory";
    EXPECT_LE(sxifScriptLoadFile(h0, 1, emptyFile.c_str()), 0);
    EXPECT_LT(sxifScriptLoadFile(h0, 1, "/dev/zero"), 0) << "endless: the slot fills";
    EXPECT_LT(sxifScriptLoadFile(h0, 1, ""), 0);
    // With large downloads off, the same endless load takes the other transfer path and must end
    // there too.
    ASSERT_EQ(0, carddrv_script_set_large_download(kBase, 0, 0, 0));
    EXPECT_LT(sxifScriptLoadFile(h0, 1, "/dev/zero"), 0) << "endless, in small chunks";
    EXPECT_EQ(0, sxifScriptLoadFile(h0, 1, hostFile.c_str()));
}

} // namespace
} // namespace hostile
