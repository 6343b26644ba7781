/* The default installation and a logger card (CARDDRV_LOGGER_DRIVER, slot 0) with the library
 * started and one handle open on the logger's first channel; host files in a directory of the
 * test's own; the file requests the card received, read back from the request log. */
#ifndef TESTS_LOGGER_FIXTURE_H
#define TESTS_LOGGER_FIXTURE_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "carddrv.h"
#include "carddrv_disk.h"
#include "carddrv_logger.h"
#include "common/bytes.h"
#include "common/debug_text.h"
#include "common/descriptors.h"
#include "common/fmt.h"
#include "common/request_log.h"
#include "common/wait_until.h"
#include "driver_state.h"
#include "sxlinkw2.h"
#include "sxplat.h"

constexpr const char *kLogger = CARDDRV_LOGGER_DRIVER;
constexpr const char *kLoggerChannel = "sxlogr0a"; /* rules and state of the handle's channel */
constexpr uint32_t kPut = 0x8002242Cu, kGet = 0x80022428u;
constexpr uint32_t kCountFiles = 0x800028FCu, kFileName = 0x80002900u, kDiskFormat = 0x80002954u;

/* One file request as the card received it. */
struct Scrb {
    uint32_t code;
    uint32_t sub;
    uint32_t payloadLength;
    uint32_t mode;    /* open: the mode byte */
    std::string name; /* open, delete: the name sent */
    uint32_t chunk;   /* write: its length word */
    bool failed;
    Bytes in;         /* the first bytes of the record sent */
};

inline std::vector<Scrb> scrbLog()
{
    std::vector<Scrb> out;
    for (const CarddrvLogEntry &e : controlLog()) {
        if (e.code != kPut && e.code != kGet) {
            continue;
        }
        Scrb s;
        s.code = e.code;
        s.sub = wordAt(e.in, 0);
        s.payloadLength = wordAt(e.in, 16);
        s.mode = s.sub == 19 ? e.in[24] : 0;
        const char *name = (const char *)e.in + (s.sub == 19 ? 25 : 24);
        s.name = s.sub == 19 || s.sub == 23 ? std::string(name, strnlen(name, 20)) : std::string();
        s.chunk = s.sub == 22 ? wordAt(e.in, 24) : 0;
        s.failed = e.failed != 0;
        s.in.assign(e.in, e.in + e.inLen);
        out.push_back(s);
        EXPECT_EQ(e.inLen, 1024u);
        EXPECT_EQ(e.outLen, 1024u);
        EXPECT_EQ(wordAt(e.in, 20), 30000u) << "the constant of every request";
        EXPECT_EQ(wordAt(e.in, 4) | wordAt(e.in, 8) | wordAt(e.in, 12), 0u) << "no reply words in a request";
    }
    return out;
}

/* The sub-commands in order. */
inline std::vector<uint32_t> subCommands()
{
    std::vector<uint32_t> subs;
    for (const Scrb &s : scrbLog()) {
        subs.push_back(s.sub);
    }
    return subs;
}

inline Bytes randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    Bytes b(n);
    for (uint8_t &c : b) {
        c = (uint8_t)gen();
    }
    return b;
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        canifUnloadLibrary();
        carddrv_install_default();
        ASSERT_EQ(0, carddrv_logger_install(kLogger, 0, 0));
        uint32_t count = 0;
        ASSERT_EQ(0, canifEnumHardwareEx(&count));
        for (uint32_t i = 0; i < channelList.count; i++) {
            if (strcmp(channelList.entry[i].deviceName, "sxlogr0a") == 0) {
                channel = (int32_t)i;
            }
        }
        ASSERT_GE(channel, 0) << "the logger's first channel is enumerated";
        handle = openHandle(channel);
        ASSERT_GE(handle, 0);
        char tmpl[] = "/tmp/sxlogger-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        clearLogs();
    }

    void TearDown() override
    {
        carddrv_rules_clear();
        if (handle >= 0) {
            canifClose(handle);
        }
        canifUnloadLibrary();
        carddrv_install_default();
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(0, system(cmd.c_str()));
    }

    /* A handle on the channel whose notification thread has written its first line, so that the
     * line comes before the test's. */
    static int32_t openHandle(int32_t ch)
    {
        sxplat_debug_clear();
        int32_t h = canifOpenInternal(ch, 77, 0, 0);
        EXPECT_TRUE(sxtestWaitUntil([] { return debugHas("signalThread starting"); }));
        return h;
    }

    void clearLogs()
    {
        carddrv_log_clear();
        sxplat_debug_clear();
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    void writeHost(const std::string &p, const Bytes &data)
    {
        FILE *f = fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!data.empty()) {
            ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
        }
        ASSERT_EQ(fclose(f), 0);
    }

    /* The host file's bytes; `exists` false when there is none. */
    Bytes readHost(const std::string &p, bool *exists = nullptr)
    {
        Bytes b;
        FILE *f = fopen(p.c_str(), "rb");
        if (exists) {
            *exists = f != nullptr;
        }
        if (f == nullptr) {
            return b;
        }
        int c;
        while ((c = fgetc(f)) != EOF) {
            b.push_back((uint8_t)c);
        }
        fclose(f);
        return b;
    }

    /* The disk's file; `exists` false when there is none. */
    Bytes onDisk(const char *name, bool *exists = nullptr)
    {
        long n = carddrv_disk_get(kLogger, 0, name, nullptr, 0);
        if (exists) {
            *exists = n >= 0;
        }
        Bytes b(n > 0 ? (size_t)n : 0);
        if (n > 0) {
            carddrv_disk_get(kLogger, 0, name, b.data(), b.size());
        }
        return b;
    }

    int openOnDisk() { return carddrv_disk_open_files(kLogger, 0); }

    /* A rule on the Nth file request of `code` on the logger's channel. */
    int failNth(uint32_t code, uint32_t nth, uint32_t error)
    {
        return carddrv_fail_control(kLoggerChannel, code, nth, error);
    }

    /* The Nth request of a sub-command answered with a device error. */
    int deviceError(uint32_t sub, uint32_t nth, uint32_t kind, uint32_t errorA, uint32_t errorB = 0,
                    uint32_t errorByte = 0)
    {
        CarddrvScrbReply r = {sub, nth, kind, errorA, errorB, errorByte};
        return carddrv_scrb_reply_add(kLogger, 0, &r);
    }

    int32_t channel = -1;
    int32_t handle = -1;
    std::string dir;
};

#endif
