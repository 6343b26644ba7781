/* Downloads of host files into a slot through sxifScriptLoadFile: the card holds exactly the
 * file's bytes for every size around both protocols' chunk sizes, the requests each protocol
 * sends, the fall-back to the small protocol, and every failure path with the host file closed. */
#include "scripts_fixture.h"

#include "canio.h"

namespace {

constexpr uint32_t kBlock = 4076; /* large protocol */
constexpr uint32_t kSmall = 11;   /* small protocol */

/* Commands of the logged download requests, in order: 100 + command for the large protocol's
 * code, the command alone for script-control requests. */
std::vector<uint32_t> downloadSequence()
{
    std::vector<uint32_t> seq;
    for (const CarddrvLogEntry &e : controlLog()) {
        if (e.code == ZDEV_IOCTL_SCRIPT_DOWNLOAD) {
            seq.push_back(100 + loggedCommand(e));
        } else if (e.code == ZDEV_IOCTL_SCRIPT_CONTROL) {
            seq.push_back(loggedCommand(e));
        }
    }
    return seq;
}

/* Chunk lengths sent, as the requests carry them. */
std::vector<uint32_t> chunkLengths()
{
    std::vector<uint32_t> lengths;
    for (const CarddrvLogEntry &e : controlLog()) {
        if (e.code == ZDEV_IOCTL_SCRIPT_DOWNLOAD && loggedCommand(e) == 11) {
            lengths.push_back(wordAt(e.in, 16));
        } else if (e.code == ZDEV_IOCTL_SCRIPT_CONTROL && loggedCommand(e) == 8) {
            lengths.push_back(e.in[16]);
        }
    }
    return lengths;
}

/* The chunks a protocol cuts a file of n bytes into. */
std::vector<uint32_t> expectedChunks(size_t n, uint32_t chunk)
{
    std::vector<uint32_t> lengths(n / chunk, chunk);
    if (n % chunk != 0) {
        lengths.push_back((uint32_t)(n % chunk));
    }
    return lengths;
}

class DownloadTest : public ScriptTest {};

const size_t kSizes[] = {0,    1,    10,   11,   12,       21,       22,           23,          4075,
                         4076, 4077, 8151, 8152, 8153, 4076 * 11, 4076 * 11 + 1, 4076 * 11 - 1};

TEST_F(DownloadTest, LargeProtocolHoldsExactlyTheFile)
{
    for (size_t n : kSizes) {
        SCOPED_TRACE(n);
        Bytes bytes = patternBytes(n, (uint32_t)n);
        std::string path = hostFile(bytes);
        carddrv_log_clear();
        int fds = openDescriptors();
        ASSERT_EQ(canOK, sxifScriptLoadFile(handle, 1, path.c_str()));
        EXPECT_EQ(fds, openDescriptors());
        EXPECT_EQ(bytes, slotImage(1));
        EXPECT_EQ(CARDDRV_SCRIPT_LOADED, slotInfo(1).status);
        std::vector<uint32_t> chunks = expectedChunks(n, kBlock);
        EXPECT_EQ(chunks, chunkLengths());
        std::vector<uint32_t> seq = downloadSequence();
        ASSERT_EQ(chunks.size() + 2, seq.size());
        EXPECT_EQ(107u, seq.front());
        EXPECT_EQ(109u, seq.back());
    }
}

TEST_F(DownloadTest, SmallProtocolOnADeviceWithoutTheLargeOne)
{
    ASSERT_EQ(0, carddrv_script_set_large_download(kBase, 0, 0, 0));
    for (size_t n : kSizes) {
        SCOPED_TRACE(n);
        Bytes bytes = patternBytes(n, (uint32_t)n + 7);
        std::string path = hostFile(bytes);
        carddrv_log_clear();
        int fds = openDescriptors();
        ASSERT_EQ(canOK, sxifScriptLoadFile(handle, 2, path.c_str()));
        EXPECT_EQ(fds, openDescriptors());
        EXPECT_EQ(bytes, slotImage(2));
        std::vector<uint32_t> chunks = expectedChunks(n, kSmall);
        EXPECT_EQ(chunks, chunkLengths());
        /* the refused large begin, then begin, chunks and end on script control */
        std::vector<uint32_t> seq = downloadSequence();
        ASSERT_EQ(chunks.size() + 3, seq.size());
        EXPECT_EQ(107u, seq[0]);
        EXPECT_EQ(7u, seq[1]);
        EXPECT_EQ(9u, seq.back());
    }
}

TEST_F(DownloadTest, FilesOfMegabytes)
{
    Bytes big = patternBytes(3 * 1024 * 1024 + 5, 3);
    std::string path = hostFile(big, "big.bin");
    ASSERT_EQ(canOK, sxifScriptLoadFile(handle, 0, path.c_str()));
    EXPECT_TRUE(big == slotImage(0));

    ASSERT_EQ(0, carddrv_script_set_large_download(kBase, 0, 0, 0));
    Bytes medium = patternBytes(1024 * 1024 + 3, 4);
    path = hostFile(medium, "medium.bin");
    carddrv_log_set_mask(0); /* a request every 11 bytes: keep the log out of it */
    int32_t r = sxifScriptLoadFile(handle, 3, path.c_str());
    carddrv_log_set_mask(CARDDRV_LOG_OPEN | CARDDRV_LOG_CONTROL);
    ASSERT_EQ(canOK, r);
    EXPECT_TRUE(medium == slotImage(3));
}

TEST_F(DownloadTest, MissingHostFileSendsNothing)
{
    int fds = openDescriptors();
    std::string path = dir + "/absent.bin";
    EXPECT_EQ(canERR_HOST_FILE, sxifScriptLoadFile(handle, 1, path.c_str()));
    EXPECT_EQ(canERR_HOST_FILE, sxifScriptLoadFile(handle, 1, nullptr));
    EXPECT_EQ(fds, openDescriptors());
    EXPECT_EQ(0u, controlRequestCount(ZDEV_IOCTL_SCRIPT_DOWNLOAD));
    EXPECT_EQ(0u, controlRequestCount(ZDEV_IOCTL_SCRIPT_CONTROL));
    std::string text = debugText();
    EXPECT_NE(std::string::npos, text.find(fmt("scriptNo = 1, hwchannel = 0, filePathOnPC = %s\n", path.c_str())));
    EXPECT_NE(std::string::npos, text.find("canio_script_load_remote " + path + " -> scriptNo 1, channel = 0\n"));
    EXPECT_NE(std::string::npos, text.find("Could not open path '" + path + "'\n"));
    EXPECT_EQ(CARDDRV_SCRIPT_UNLOADED, slotInfo(1).status);
}

TEST_F(DownloadTest, UnreadableHostFileIsNotADownloadDone)
{
    /* a directory opens on POSIX but every read of it fails: not an empty script */
    int fds = openDescriptors();
    EXPECT_EQ(canERR_HOST_FILE, sxifScriptLoadFile(handle, 1, dir.c_str()));
    EXPECT_EQ(fds, openDescriptors());
    EXPECT_TRUE(debugHas("Could not read path '" + dir + "'\n"));
}

/* Fails the Nth request of code with a system error for N = 1, 2, ... until the rule no longer
 * fires; each failed download returns the error's result, sends the end after a failed begin's
 * successor and nothing after it, and leaves no descriptor open. */
void failEveryPosition(DownloadTest &t, uint32_t code, const std::string &path, size_t requests)
{
    size_t n = 1;
    for (;; n++) {
        SCOPED_TRACE(n);
        carddrv_log_clear();
        int fds = openDescriptors();
        int rule = carddrv_fail_control(nullptr, code, (uint32_t)n, ERROR_NOT_ENOUGH_MEMORY);
        int32_t r = sxifScriptLoadFile(t.handle, 1, path.c_str());
        bool fired = carddrv_rule_hits(rule) != 0;
        carddrv_rule_remove(rule);
        EXPECT_EQ(fds, openDescriptors());
        if (!fired) {
            EXPECT_EQ(canOK, r);
            break;
        }
        EXPECT_EQ(canERR_NO_MEMORY, r);
        std::vector<uint32_t> seq = downloadSequence();
        if (code == ZDEV_IOCTL_SCRIPT_CONTROL) {
            seq.erase(seq.begin()); /* the large protocol's refused begin */
        }
        size_t sent = n == 1 || n == requests ? n : n + 1; /* a failed chunk is followed by the end */
        ASSERT_EQ(sent, seq.size());
        EXPECT_EQ(code == ZDEV_IOCTL_SCRIPT_DOWNLOAD ? 107u : 7u, seq.front());
        if (n > 1) {
            EXPECT_EQ(code == ZDEV_IOCTL_SCRIPT_DOWNLOAD ? 109u : 9u, seq.back());
        }
    }
    EXPECT_EQ(requests + 1, n);
}

TEST_F(DownloadTest, FailedRequestAtEveryPosition)
{
    Bytes bytes = patternBytes(3 * kBlock + 100);
    std::string path = hostFile(bytes);
    failEveryPosition(*this, ZDEV_IOCTL_SCRIPT_DOWNLOAD, path, 6); /* begin, 4 chunks, end */
    EXPECT_EQ(bytes, slotImage(1));

    ASSERT_EQ(0, carddrv_script_set_large_download(kBase, 0, 0, 0));
    Bytes small = patternBytes(3 * kSmall + 4);
    path = hostFile(small, "small.bin");
    failEveryPosition(*this, ZDEV_IOCTL_SCRIPT_CONTROL, path, 6);
    EXPECT_EQ(small, slotImage(1));
}

TEST_F(DownloadTest, ChunkWithoutTheLargeProtocolStartsOverOnTheSmallOne)
{
    Bytes bytes = patternBytes(2 * kBlock + 9);
    std::string path = hostFile(bytes);
    struct Refusal {
        const char *what;
        bool statusWord; /* status 20 in the reply, else the request fails with ERROR_INVALID_FUNCTION */
    };
    for (Refusal refusal : {Refusal{"status 20", true}, Refusal{"invalid function", false}}) {
        SCOPED_TRACE(refusal.what);
        carddrv_log_clear();
        int fds = openDescriptors();
        int rule = refusal.statusWord ? answerStatus(ZDEV_IOCTL_SCRIPT_DOWNLOAD, 12, 20, 3)
                                      : carddrv_fail_control(nullptr, ZDEV_IOCTL_SCRIPT_DOWNLOAD, 3, ERROR_INVALID_FUNCTION);
        ASSERT_EQ(canOK, sxifScriptLoadFile(handle, 1, path.c_str()));
        EXPECT_EQ(1u, carddrv_rule_hits(rule));
        carddrv_rule_remove(rule);
        EXPECT_EQ(fds, openDescriptors());
        /* the second chunk refused, the large end, then the whole file again in small chunks */
        std::vector<uint32_t> seq = downloadSequence();
        ASSERT_GE(seq.size(), 6u);
        EXPECT_EQ((std::vector<uint32_t>{107, 111, 111, 109, 7}), std::vector<uint32_t>(seq.begin(), seq.begin() + 5));
        EXPECT_EQ(bytes, slotImage(1));
    }
}

TEST_F(DownloadTest, DeviceRefusalsOfADownload)
{
    Bytes bytes = patternBytes(5000);
    std::string path = hostFile(bytes);
    int fds = openDescriptors();

    /* a running script keeps its slot */
    loadedScript(1);
    ASSERT_EQ(canOK, sxifScriptStart(handle, 1));
    carddrv_log_clear();
    EXPECT_EQ(canERR_HARDWARE, sxifScriptLoadFile(handle, 1, path.c_str()));
    EXPECT_EQ((std::vector<uint32_t>{107}), downloadSequence());
    EXPECT_EQ(3u, slotImage(1).size());

    /* no such slot */
    EXPECT_EQ(canERR_PARAM, sxifScriptLoadFile(handle, 9, path.c_str()));

    /* larger than the slot: the chunk that does not fit is refused, the end still goes */
    ASSERT_EQ(0, carddrv_script_set_capacity(kBase, 0, 0, 4500));
    carddrv_log_clear();
    EXPECT_EQ(canERR_NO_MEMORY, sxifScriptLoadFile(handle, 2, path.c_str()));
    EXPECT_EQ((std::vector<uint32_t>{107, 111, 111, 109}), downloadSequence());
    EXPECT_EQ(CARDDRV_SCRIPT_UNLOADED, slotInfo(2).status);
    EXPECT_EQ(fds, openDescriptors());

    /* a refused end is the download's result */
    ASSERT_EQ(0, carddrv_script_set_capacity(kBase, 0, 0, CARDDRV_SCRIPT_CAPACITY_DEFAULT));
    answerStatus(ZDEV_IOCTL_SCRIPT_DOWNLOAD, 12, 22, 4);
    EXPECT_EQ(canERR_VERR_211, sxifScriptLoadFile(handle, 2, path.c_str()));
    EXPECT_EQ(fds, openDescriptors());
}

} // namespace
