// The analyzer's five requests: what each answers, who may send it, and what it refuses.
#include "analyzer_fixture.h"

#include <thread>

#include "common/wait_until.h"

using namespace act;

namespace {

// Two device names of the first card's channel a. Both reach the same analyzer, so one can hold it
// while the other plays the outsider that must be refused. The tests take that analyzer through
// attach, power, download and data requests, and check the effect through the simulated driver's
// own state calls rather than through the replies alone.
constexpr const char *kA = "sxpcie0a.init";
constexpr const char *kA2 = "sxpcie0a.2";

class AnalyzerRequests : public CarddrvTest {};
// Run under ThreadSanitizer with the other threaded suites.
class ThreadedAnalyzerData : public CarddrvTest {};

} // namespace

TEST_F(AnalyzerRequests, InformationOnAnyDeviceOfTheChannel)
{
    HANDLE a = open(kA), a2 = open(kA2), b = open("sxpcie0b.init");
    // None of these devices has attached: information needs no holder, unlike the requests that
    // drive the analyzer.
    for (HANDLE h : {a, a2, b}) {
        Info i = info(h);
        ASSERT_TRUE(i.r.ok);
        EXPECT_EQ(CARDDRV_ANALYZER_VERSION_DEFAULT, i.version);
        EXPECT_EQ(1u, i.count);
        EXPECT_EQ(CARDDRV_ANALYZER_TYPE_DEFAULT, i.type);
    }
    // Past the count: the count only.
    Info past = info(a, 1);
    // An index outside the count is not an error. The request succeeds with version 0, and the
    // count tells the caller where to stop.
    EXPECT_TRUE(past.r.ok);
    EXPECT_EQ(0u, past.version);
    EXPECT_EQ(1u, past.count);

    // A version the library does not serve, and another type, as the card reports them.
    ASSERT_EQ(0, carddrv_analyzer_set(kDrv, 0, 1, 2, 7, 0x50000));
    // Index 1 now lies inside channel 1's count of 2, so the version is filled in, where the same
    // index on channel 0 with its count of 1 gave 0.
    Info other = info(b, 1);
    EXPECT_EQ(0x50000u, other.version);
    EXPECT_EQ(2u, other.count);
    EXPECT_EQ(7u, other.type);
    EXPECT_EQ(0x40000u, info(a).version) << "each channel has its own";
    // The default card has channels 0 and 1 only, so channel 2 is rejected.
    EXPECT_EQ(-1, carddrv_analyzer_set(kDrv, 0, 2, 1, 0, 0x40000));
}

TEST_F(AnalyzerRequests, AChannelWithoutAnalyzerRefusesAllButInformation)
{
    ASSERT_EQ(0, carddrv_analyzer_set(kDrv, 0, 0, 0, 0, 0x40000));
    HANDLE a = open(kA);
    Info i = info(a);
    EXPECT_TRUE(i.r.ok);
    EXPECT_EQ(0u, i.count);
    EXPECT_EQ(0u, i.version);
    // Nobody holds anything here, yet the error is ERROR_INVALID_FUNCTION and not the
    // ERROR_ACCESS_DENIED a non-holder gets elsewhere: the missing analyzer is reported ahead of
    // the missing attachment.
    EXPECT_EQ(DWORD(ERROR_INVALID_FUNCTION), control(a, ATTACH).r.error);
    EXPECT_EQ(DWORD(ERROR_INVALID_FUNCTION), flush(a).error);
    EXPECT_EQ(DWORD(ERROR_INVALID_FUNCTION), download(a, image(1)).error);
    EXPECT_EQ(DWORD(ERROR_INVALID_FUNCTION), getData(a).r.error);
}

TEST_F(AnalyzerRequests, AttachIsRefusedWhileAnotherDeviceHoldsTheAnalyzer)
{
    HANDLE a = open(kA), a2 = open(kA2);
    // A control reply has two levels: r says whether the request itself succeeded, status whether
    // the analyzer granted it. A test of only one of them would miss half of the refusals below.
    ControlReply first = control(a, ATTACH);
    ASSERT_TRUE(first.r.ok);
    EXPECT_EQ(1u, first.status);
    CarddrvAnalyzerState s = analyzerState();
    EXPECT_EQ(1u, s.attached);
    EXPECT_STREQ(kA, s.attachedBy);

    ControlReply second = control(a2, ATTACH);
    EXPECT_TRUE(second.r.ok) << "a refusal is a status, not a failed request";
    EXPECT_EQ(0u, second.status);
    EXPECT_EQ(1u, control(a, ATTACH).status) << "the holder again";
    // Detaching somebody else's analyzer fails the request outright, whereas a competing attach
    // above only gets status 0. Once nobody holds it, the same detach from the same device
    // succeeds with status 1.
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), control(a2, DETACH).r.error);
    EXPECT_STREQ(kA, analyzerState().attachedBy);

    EXPECT_EQ(1u, control(a, DETACH).status);
    EXPECT_EQ(0u, analyzerState().attached);
    EXPECT_EQ(1u, control(a2, DETACH).status) << "nothing to detach";
    // The third argument is the analyzer type asked for. The analyzer is free at this point, so
    // the status 0 can come only from the type, and the next attach with type 0 goes through.
    EXPECT_EQ(0u, control(a2, ATTACH, 1).status) << "not the analyzer's type";
    EXPECT_EQ(1u, control(a2, ATTACH, 0).status);
    EXPECT_STREQ(kA2, analyzerState().attachedBy);
    // The other channel's analyzer is its own.
    HANDLE b = open("sxpcie0b.init");
    EXPECT_EQ(1u, control(b, ATTACH).status);
}

TEST_F(AnalyzerRequests, OnlyTheHolderDrivesTheAnalyzer)
{
    HANDLE a = open(kA), a2 = open(kA2);
    // Nobody holds it yet.
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), control(a, POWER_UP).r.error);
    ASSERT_EQ(1u, control(a, ATTACH).status);
    // Each sub-command that acts on the hardware is tried from the second device while the first
    // one holds the analyzer.
    for (uint32_t sub : {TRIGGER_START, TRIGGER_STOP, POWER_UP, POWER_DOWN})
        EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), control(a2, sub).r.error) << sub;
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), flush(a2).error);
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), download(a2, image(1)).error);
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), getData(a2).r.error);
    EXPECT_EQ(0u, analyzerState().downloads);

    // Malformed records.
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), control(a, 3).r.error);
    // Four words make 16 bytes, but the second word, the record's length, claims 12.
    std::vector<uint8_t> shortLength = words({POWER_UP, 12, 0, 0});
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), ioctl(a, ZDI_CONTROL, shortLength).error);
    // The opposite mismatch: the length says 16, but only three words, 12 bytes, are passed.
    std::vector<uint8_t> tooShort = words({POWER_UP, 16, 0});
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), ioctl(a, ZDI_CONTROL, tooShort).error);
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), download(a, image(1), 2).error);
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), download(a, image(1), 3, 1024).error);
    // The malformed POWER_UP and download records must be refused before they act, so neither the
    // counter nor the power state has moved.
    EXPECT_EQ(0u, analyzerState().downloads);
    EXPECT_EQ(0u, analyzerState().powered);
}

// The library's start (trigger stop, flush, power up, download) and stop (power down, halt).
TEST_F(AnalyzerRequests, StartAndStopAsTheLibrarySendsThem)
{
    HANDLE a = open(kA);
    ASSERT_EQ(1u, control(a, ATTACH).status);
    // Stopping is accepted although nothing is running, which lets the start sequence begin with
    // it unconditionally.
    EXPECT_EQ(1u, control(a, TRIGGER_STOP).status);
    EXPECT_TRUE(flush(a).ok);
    EXPECT_EQ(1u, control(a, POWER_UP).status);
    CarddrvAnalyzerState s = analyzerState();
    EXPECT_EQ(1u, s.powered);
    EXPECT_EQ(0u, s.running) << "powered, waiting for its program";
    std::vector<uint8_t> trig = sampleTrigger({1, 63, 16, 16}, {1, 15, 4, 4});
    // With the power already on, the download alone starts the program; no TRIGGER_START is
    // needed.
    EXPECT_TRUE(download(a, trig).ok);
    s = analyzerState();
    EXPECT_EQ(1u, s.running);
    EXPECT_EQ(CARDDRV_PROGRAM_SAMPLE_TRIGGER, s.programKind);
    EXPECT_EQ(1u, s.downloads);
    std::vector<uint8_t> kept(1024);
    // The driver hands back the image byte for byte, so a test can check exactly what was
    // downloaded.
    ASSERT_EQ(0, carddrv_analyzer_image(kDrv, 0, 0, kept.data()));
    EXPECT_EQ(trig, kept);

    EXPECT_EQ(1u, control(a, POWER_DOWN).status);
    EXPECT_EQ(0u, analyzerState().running);
    std::vector<uint8_t> halt(1024, 0x5A); // any image that is no trigger halts
    halt[0] = 0;
    EXPECT_TRUE(download(a, halt).ok);
    s = analyzerState();
    EXPECT_EQ(CARDDRV_PROGRAM_HALT, s.programKind);
    EXPECT_EQ(0u, s.running);
    EXPECT_EQ(2u, s.downloads);

    // A program downloaded while powered down runs once powered and started.
    EXPECT_TRUE(download(a, image(CARDDRV_PROGRAM_OP_AUTOBAUD)).ok);
    EXPECT_EQ(0u, analyzerState().running);
    EXPECT_EQ(1u, control(a, POWER_UP).status);
    // Power alone does not start a program that was downloaded while it was off. This differs from
    // the first half of the test, where the download came after POWER_UP and ran at once.
    EXPECT_EQ(0u, analyzerState().running);
    EXPECT_EQ(1u, control(a, TRIGGER_START).status);
    EXPECT_EQ(1u, analyzerState().running);
    EXPECT_EQ(1u, control(a, TRIGGER_STOP).status);
    EXPECT_EQ(0u, analyzerState().running);
    // TRIGGER_STOP ends the run but leaves the power on, while POWER_DOWN above ended the run as
    // well.
    EXPECT_EQ(1u, analyzerState().powered);
}

TEST_F(AnalyzerRequests, ClosingTheHolderDetachesAndStops)
{
    HANDLE a = open(kA), a2 = open(kA2);
    ASSERT_EQ(1u, control(a, ATTACH).status);
    ASSERT_EQ(1u, control(a, POWER_UP).status);
    ASSERT_TRUE(download(a, image(CARDDRV_PROGRAM_OP_SAMPLE_TRIGGER)).ok);
    // Puts one packet in the FIFO so that closing the holder has something to discard; otherwise
    // the fifoPackets check below would pass trivially.
    ASSERT_EQ(1, carddrv_analyzer_inject(kDrv, 0, 0, packetOf(88, 1).data(), 88));
    close(a2); // not the holder: nothing changes
    EXPECT_EQ(1u, analyzerState().running);
    close(a);
    CarddrvAnalyzerState s = analyzerState();
    EXPECT_EQ(0u, s.attached);
    EXPECT_EQ(0u, s.powered);
    EXPECT_EQ(0u, s.running);
    EXPECT_EQ(0u, s.fifoPackets) << "a new holder sees nothing of the last one's capture";
    // Opened under the other name, to show that the analyzer is free for any device of the channel
    // and not just for its former holder.
    HANDLE again = open(kA2);
    EXPECT_EQ(1u, control(again, ATTACH).status);
    EXPECT_EQ(0u, getData(again).count);
}

// A data request takes whole packets, oldest first, as many as the offer holds.
TEST_F(AnalyzerRequests, DataRequestsDeliverWholePacketsWithinTheOffer)
{
    HANDLE a = open(kA);
    ASSERT_EQ(1u, control(a, ATTACH).status);
    const uint32_t sizes[] = {100, 200, 8192, 88};
    // The fill byte differs per packet, and all four are queued before the first read, so the
    // cases below share one queue.
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_EQ(1, carddrv_analyzer_inject(kDrv, 0, 0, packetOf(sizes[i], uint8_t(i + 1)).data(), sizes[i]));
    // An offer covers the 4-byte length word and the data. With 303 there are 299 bytes for data:
    // the 100-byte packet fits, but 100 + 200 = 300 does not, so only the first is delivered. With
    // 304 the 200-byte packet is next, and the 8192-byte one behind it stays queued.
    struct Case {
        uint32_t offered, buffer;
        uint32_t count; // data bytes expected
    } cases[] = {
        {4, 0, 0},       // room for the length word only
        {303, 0, 100},   // one byte short of the second packet
        {304, 1000, 200}, // exactly the second packet
        {8196, 8000, 0}, // the buffer, not the offer, bounds it: the 8192-byte packet does not fit
        {8196, 0, 8192},
        {100000, 8196, 88},
        {8196, 0, 0},    // empty now
    };
    // The order of the cases matters, since each starts with what the previous ones left. The case
    // that delivers nothing for lack of buffer also leaves its packet in place for the next one.
    for (const Case &c : cases) {
        Data d = getData(a, c.offered, c.buffer);
        ASSERT_TRUE(d.r.ok) << c.offered;
        EXPECT_EQ(c.count, d.count) << c.offered;
        // An empty reply still returns its 4-byte length word, holding 0.
        EXPECT_EQ(4 + c.count, d.r.returned) << c.offered;
        uint32_t total = 0;
        for (const auto &p : d.packets)
            total += uint32_t(p.size());
        EXPECT_EQ(c.count, total) << "whole packets only, offered " << c.offered;
    }
    EXPECT_EQ(4u, analyzerState().packetsDelivered);
    // An offer of 3 cannot hold even the length word. The second record is 8 bytes long but offers
    // 2, and is refused just the same.
    std::vector<uint8_t> tiny = words({3});
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), ioctl(a, ZDI_GET_DATA, tiny).error);
    std::vector<uint8_t> offersTwo = words({2, 0});
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), ioctl(a, ZDI_GET_DATA, offersTwo).error);
}

// A data request writes its reply and nothing more of the caller's buffer, whether its input is
// that buffer or another; a refused one writes nothing; the log keeps the offer as it was sent.
TEST_F(AnalyzerRequests, ADataRequestWritesOnlyItsReply)
{
    HANDLE a = open(kA), other = open(kA2);
    ASSERT_EQ(1u, control(a, ATTACH).status);
    const std::vector<uint8_t> p1 = packetOf(100, 1), p2 = packetOf(60, 2), p3 = packetOf(40, 3);
    for (const auto *p : {&p1, &p2, &p3})
        ASSERT_EQ(1, carddrv_analyzer_inject(kDrv, 0, 0, p->data(), uint32_t(p->size())));
    carddrv_log_clear();

    std::vector<uint8_t> same(8196, 0xCD);
    same[0] = 0xB0; // an offer of 176 bytes: the first two packets and their length word
    same[1] = same[2] = same[3] = 0;
    Result r = ioctl(a, ZDI_GET_DATA, same);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(164u, r.returned);
    EXPECT_EQ(160u, word(same, 0));
    EXPECT_TRUE(std::equal(p1.begin(), p1.end(), same.begin() + 4));
    EXPECT_TRUE(std::equal(p2.begin(), p2.end(), same.begin() + 104));
    EXPECT_EQ(std::vector<uint8_t>(8196 - 164, 0xCD), std::vector<uint8_t>(same.begin() + 164, same.end()))
        << "nothing past the reply written";
    CarddrvLogEntry e;
    ASSERT_EQ(0, carddrv_log_get(0, &e));
    EXPECT_EQ(176u, word(std::vector<uint8_t>(e.in, e.in + 4), 0)) << "the offer as sent";
    EXPECT_EQ(0xCD, e.in[4]);
    EXPECT_EQ(0, std::memcmp(e.out, same.data(), CARDDRV_LOG_BYTES));

    std::vector<uint8_t> in = words({8196}, 8196), out(8196, 0xEE);
    const std::vector<uint8_t> sent = in;
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(a, ZDI_GET_DATA, in.data(), 8196, out.data(), 8196, &returned, nullptr));
    EXPECT_EQ(44u, returned);
    EXPECT_EQ(sent, in) << "the input is only read";
    EXPECT_EQ(40u, word(out, 0));
    EXPECT_TRUE(std::equal(p3.begin(), p3.end(), out.begin() + 4));
    EXPECT_EQ(0xEE, out[44]);
    EXPECT_EQ(0xEE, out[8195]);

    ASSERT_EQ(1, carddrv_analyzer_inject(kDrv, 0, 0, p1.data(), 100));
    std::vector<uint8_t> refused(8196, 0xCD);
    refused[0] = 0x04;
    refused[1] = 0x20;
    refused[2] = refused[3] = 0;
    const std::vector<uint8_t> before = refused;
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), ioctl(other, ZDI_GET_DATA, refused).error) << "not the holder";
    EXPECT_EQ(before, refused);
    EXPECT_EQ(1u, analyzerState().fifoPackets);

    // A failure that still writes its reply (a rule's writeReply) writes that reply alone.
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_CONTROL;
    rule.code = ZDI_GET_DATA;
    rule.fail = 1;
    rule.error = ERROR_GEN_FAILURE;
    rule.writeReply = 1;
    int id = carddrv_rule_add(&rule);
    ASSERT_GE(id, 0);
    EXPECT_EQ(DWORD(ERROR_GEN_FAILURE), ioctl(a, ZDI_GET_DATA, refused).error);
    carddrv_rule_remove(id);
    EXPECT_EQ(100u, word(refused, 0));
    EXPECT_TRUE(std::equal(p1.begin(), p1.end(), refused.begin() + 4));
    EXPECT_EQ(0xCD, refused[104]);
}

TEST_F(AnalyzerRequests, FlushDetachAndAFullFifo)
{
    HANDLE a = open(kA);
    ASSERT_EQ(1u, control(a, ATTACH).status);
    // The capacity must hold at least one packet of the largest size, so one byte less is
    // rejected.
    EXPECT_EQ(-1, carddrv_analyzer_set_fifo_capacity(kDrv, 0, 0, CARDDRV_ANALYZER_PACKET_MAX - 1));
    ASSERT_EQ(0, carddrv_analyzer_set_fifo_capacity(kDrv, 0, 0, 10000));
    std::vector<uint8_t> p = packetOf(4000, 9);
    // The capacity is an inclusive bound: 4000 + 4000 leaves 2000 of the 10000, a third 4000 is
    // refused, and a 2000-byte packet then fills it exactly. A refusal leaves the FIFO open to
    // later packets that do fit.
    EXPECT_EQ(1, carddrv_analyzer_inject(kDrv, 0, 0, p.data(), 4000));
    EXPECT_EQ(1, carddrv_analyzer_inject(kDrv, 0, 0, p.data(), 4000));
    EXPECT_EQ(0, carddrv_analyzer_inject(kDrv, 0, 0, p.data(), 4000)) << "no room: refused whole";
    EXPECT_EQ(1, carddrv_analyzer_inject(kDrv, 0, 0, p.data(), 2000));
    // A size of zero or above the maximum gives -1, a bad argument, as distinct from the 0 for a
    // full FIFO.
    EXPECT_EQ(-1, carddrv_analyzer_inject(kDrv, 0, 0, p.data(), 0));
    EXPECT_EQ(-1, carddrv_analyzer_inject(kDrv, 0, 0, p.data(), CARDDRV_ANALYZER_PACKET_MAX + 1));
    CarddrvAnalyzerState s = analyzerState();
    EXPECT_EQ(10000u, s.fifoBytes);
    EXPECT_EQ(3u, s.fifoPackets);
    EXPECT_EQ(8000u, getData(a).count) << "two whole packets; the third would pass 8192 bytes";
    EXPECT_EQ(2000u, getData(a).count);
    ASSERT_EQ(1, carddrv_analyzer_inject(kDrv, 0, 0, p.data(), 100));
    EXPECT_TRUE(flush(a).ok);
    EXPECT_EQ(0u, analyzerState().fifoPackets);
    EXPECT_EQ(0u, getData(a).count);
    // A fresh packet is needed because the flush emptied the FIFO; now the detach has to do the
    // same.
    ASSERT_EQ(1, carddrv_analyzer_inject(kDrv, 0, 0, p.data(), 100));
    EXPECT_EQ(1u, control(a, DETACH).status);
    EXPECT_EQ(0u, analyzerState().fifoBytes);
}

// The rules of carddrv.h reach each request, and one ZDI_CONTROL sub-command alone by its first word.
TEST_F(AnalyzerRequests, RulesFailShortenAndPatchAnalyzerRequests)
{
    HANDLE a = open(kA);
    CarddrvRule r;
    carddrv_rule_init(&r);
    r.op = CARDDRV_OP_CONTROL;
    r.code = ZDI_CONTROL;
    // Narrows the rule to records whose first word is POWER_UP, so the ATTACH below neither fails
    // nor advances the count.
    r.matchWord0 = 1;
    r.word0 = POWER_UP;
    // Counted over matching requests: the first POWER_UP passes, the second fails and the third
    // passes again, which gives three matches but one hit.
    r.nth = 2;
    r.fail = 1;
    r.error = 0;
    int rule = carddrv_rule_add(&r);
    ASSERT_GE(rule, 0);
    ASSERT_EQ(1u, control(a, ATTACH).status) << "another sub-command does not count";
    EXPECT_TRUE(control(a, POWER_UP).r.ok);
    ControlReply failed = control(a, POWER_UP);
    EXPECT_FALSE(failed.r.ok);
    EXPECT_EQ(0u, failed.r.error) << "a failure with error 0";
    EXPECT_TRUE(control(a, POWER_UP).r.ok);
    EXPECT_EQ(1u, carddrv_rule_hits(rule));
    EXPECT_EQ(3u, carddrv_rule_matches(rule));
    carddrv_rule_remove(rule);

    // An attach answered with status 0 by a patch, and a data reply cut short.
    carddrv_rule_init(&r);
    r.op = CARDDRV_OP_CONTROL;
    r.code = ZDI_CONTROL;
    // Byte 8 of the reply is where the status sits. The device already holds the analyzer, so
    // without the patch this repeated attach would answer 1.
    r.patchOffset = 8;
    r.patchValue = 0;
    rule = carddrv_rule_add(&r);
    EXPECT_EQ(0u, control(a, ATTACH).status);
    carddrv_rule_remove(rule);
    ASSERT_EQ(1, carddrv_analyzer_inject(kDrv, 0, 0, packetOf(100, 1).data(), 100));
    carddrv_rule_init(&r);
    r.op = CARDDRV_OP_CONTROL;
    r.code = ZDI_GET_DATA;
    r.replyLimit = 50;
    rule = carddrv_rule_add(&r);
    // The request is built by hand so the untouched part of the buffer can be inspected. The bytes
    // 04 20 00 00 are 0x2004 in little-endian order, an offer of 8196.
    std::vector<uint8_t> rec(8196, 0xCD);
    rec[0] = 0x04;
    rec[1] = 0x20;
    rec[2] = rec[3] = 0;
    Result cut = ioctl(a, ZDI_GET_DATA, rec);
    EXPECT_TRUE(cut.ok);
    EXPECT_EQ(50u, cut.returned);
    // The length word still announces 100 bytes although only 50 of the 104-byte reply arrived, so
    // the returned size is what reveals the cut. Byte 60 would have been overwritten by a full
    // reply.
    EXPECT_EQ(100u, word(rec, 0));
    EXPECT_EQ(0xCDu, rec[60]) << "nothing past the limit written";
    carddrv_rule_remove(rule);
    // Every analyzer code can be failed with the shorthand.
    for (uint32_t code : {ZDI_GET_INFO, ZDI_PUT_DATA, ZDI_FLUSH}) {
        // Fails the first matching request on this device. The rule is removed at the end of each
        // pass so that it cannot affect the next code.
        int f = carddrv_fail_control(kA, code, 1, ERROR_GEN_FAILURE);
        Result res = code == ZDI_GET_INFO ? info(a).r : code == ZDI_PUT_DATA ? download(a, image(1)) : flush(a);
        EXPECT_EQ(DWORD(ERROR_GEN_FAILURE), res.error) << std::hex << code;
        EXPECT_EQ(1u, carddrv_rule_hits(f));
        carddrv_rule_remove(f);
    }
    EXPECT_EQ(0u, analyzerState().downloads) << "a failed download takes nothing";
}

// A held data request waits without holding up anything else, and runs once released.
TEST_F(ThreadedAnalyzerData, AHeldDataRequestWaitsUntilReleased)
{
    HANDLE a = open(kA);
    ASSERT_EQ(1u, control(a, ATTACH).status);
    // The hold must be in place before the thread starts, or the request could finish on the empty
    // FIFO without ever waiting.
    ASSERT_EQ(0, carddrv_analyzer_hold_data(kDrv, 0, 0, 1));
    Data got;
    std::thread reader([&] { got = getData(a); });
    // Waits until the request is really parked; only then does the injection below prove that a
    // packet arriving during the wait is delivered.
    ASSERT_TRUE(sxtestWaitUntil([] { return carddrv_analyzer_data_waiting(kDrv, 0, 0) == 1; }));
    // The driver goes on meanwhile: the packet arrives while the request waits.
    EXPECT_TRUE(info(a).r.ok);
    ASSERT_EQ(1, carddrv_analyzer_inject(kDrv, 0, 0, packetOf(88, 4).data(), 88));
    EXPECT_EQ(0, carddrv_analyzer_data_waiting(kDrv, 0, 1)) << "the other channel holds nothing";
    ASSERT_EQ(0, carddrv_analyzer_hold_data(kDrv, 0, 0, 0));
    // The reader thread writes got, so it may be read only after the join.
    reader.join();
    EXPECT_TRUE(got.r.ok);
    ASSERT_EQ(1u, got.packets.size());
    EXPECT_EQ(0, carddrv_analyzer_data_waiting(kDrv, 0, 0));

    // The holder closed under a held request: the close returns at once, the driver sees it once
    // the request has run, and then the analyzer is let go.
    HANDLE b = open("sxpcie0b.init");
    ASSERT_EQ(1u, control(b, ATTACH).status);
    ASSERT_EQ(0, carddrv_analyzer_hold_data(kDrv, 0, 1, 1));
    Data raced;
    std::thread racer([&] { raced = getData(b); });
    ASSERT_TRUE(sxtestWaitUntil([] { return carddrv_analyzer_data_waiting(kDrv, 0, 1) == 1; }));
    close(b);
    // The close has already returned, yet the analyzer remains attached until the pending request
    // completes. The check after the join sees it released.
    EXPECT_EQ(1u, analyzerState(1).attached) << "the request in flight keeps the device";
    ASSERT_EQ(0, carddrv_analyzer_hold_data(kDrv, 0, 1, 0));
    racer.join();
    EXPECT_TRUE(raced.r.ok);
    EXPECT_EQ(0u, analyzerState(1).attached);

    // A reset lets a held request go as well.
    ASSERT_EQ(0, carddrv_analyzer_hold_data(kDrv, 0, 0, 1));
    Data late;
    std::thread second([&] { late = getData(a); });
    ASSERT_TRUE(sxtestWaitUntil([] { return carddrv_analyzer_data_waiting(kDrv, 0, 0) == 1; }));
    // Reinstalling replaces the driver's cards while the request is still held. No explicit
    // release follows, so the join returns only because the reset itself wakes the request, which
    // then fails.
    carddrv_install_default();
    second.join();
    EXPECT_FALSE(late.r.ok) << "its card is gone";
}
