/* Capture end to end: frames sent on channel 0, decoded from the analyzer of channel 1 while its
 * reader thread runs; raw packets byte for byte; a queue without room takes whole transfers only. */
#include "analyzer_fixture.h"

#include "analyzer_packet.h"
#include "carddrv_wave.h"
#include "common/wait_until.h"

using namespace ant;

namespace {

class ThreadedAnalyzerCapture : public AnalyzerTest {
protected:
    // Checks the sample that nextFrameSample last filled against the frame sent; i only labels the
    // messages. The checks don't stop the test, so one bad frame shows all its differences at
    // once.
    void expectSampleIs(const Frame &f, uint32_t i)
    {
        // Flags are compared for equality, so a flag the decoder adds fails as surely as one it
        // drops.
        uint32_t want = f.flags & (canMSG_STD | canMSG_EXT | canMSG_REMOTE | canMSG_FD | canMSG_FD_FLAG);
        EXPECT_EQ(f.id, sample->id) << "frame " << i;
        EXPECT_EQ(want, sample->flags) << "frame " << i;
        EXPECT_EQ(dlcOf(f.length), sample->dlc) << "frame " << i;
        // A remote frame has a length but carries no data, so only its DLC is compared.
        if (!(f.flags & canMSG_REMOTE)) {
            EXPECT_EQ(0, memcmp(f.data, sample->data, f.length)) << "frame " << i;
        }
    }
};

TEST_F(ThreadedAnalyzerCapture, FramesOfEveryKindDecodeInOrder)
{
    attachAndStart();
    // The longest cycle in mixFrame is 72 frames (remote frames, from i % 8 and i % 9), so 320
    // frames take each kind through all its lengths.
    constexpr uint32_t kFrames = 320;
    uint32_t read = 0;
    for (uint32_t i = 0; i < kFrames; i++) {
        send(mixFrame(i));
        // The host reads while the reader thread queues.
        if (i % 16 == 15) {
            // Reading stays 8 frames behind sending: at i = 15 frames 0 to 7 are read, at i = 31
            // frames 8 to 23. The queue thus never runs dry at these points, and the loop below
            // fetches the last 8.
            for (; read + 8 <= i; read++) {
                ASSERT_TRUE(nextFrameSample()) << "frame " << read;
                expectSampleIs(mixFrame(read), read);
            }
        }
    }
    for (; read < kFrames; read++) {
        ASSERT_TRUE(nextFrameSample()) << "frame " << read;
        expectSampleIs(mixFrame(read), read);
    }
    // With a timeout of 0 this finds only what is already queued: a frame decoded twice would show
    // up here.
    EXPECT_FALSE(nextFrameSample(0));
    CarddrvAnalyzerState s = analyzerState();
    EXPECT_EQ(kFrames, s.framesCaptured);
    EXPECT_EQ(0u, s.framesLost);
    EXPECT_EQ(0, diagifStop(ax));
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
    expectNothingLeft();
}

TEST_F(ThreadedAnalyzerCapture, RawReadsGiveThePacketsAsTheAnalyzerDeliveredThem)
{
    attachAndStart();
    // Packets of the analyzer's own making, with lengths up to the largest.
    std::vector<std::vector<uint8_t>> injected;
    for (uint32_t i = 0; i < 12; i++) {
        WavePacketHeader h;
        h.packet_type = i % 2 ? 6 : 1;
        h.seq = i;
        h.done = true;
        h.id = 0x700 + i;
        std::vector<uint16_t> words((i * 677) % 4000 + 1, wave_samples_word(0, i % 2 ? 0xFF : 0x00));
        injected.push_back(wave_packet_build(h, words, i % 8));
        // A packet's first word gives its length in 32-bit words, so the built packet is cut down
        // to a multiple of 4 bytes and its length word rewritten to match. A packet of 10 bytes
        // would become 8 bytes with a length word of 2.
        injected.back().resize(injected.back().size() / 4 * 4);
        uint32_t n = uint32_t(injected.back().size() / 4);
        memcpy(injected.back().data(), &n, 4);
        ASSERT_EQ(1, carddrv_analyzer_inject(kDrv, 0, 1, injected.back().data(), uint32_t(injected.back().size())));
    }
    // 8196 bytes is the smallest buffer a raw read accepts, whatever the size of the packet
    // waiting.
    std::vector<uint8_t> raw(8196);
    for (size_t i = 0; i < injected.size(); i++) {
        uint32_t length = 0;
        // The reader thread queues packets in its own time, and a raw read of an empty queue
        // succeeds with length 0. Polling must stop at the first nonzero length, because that read
        // has already taken the packet out.
        ASSERT_TRUE(sxtestWaitUntil([&] {
            EXPECT_EQ(0, diagifReadSampleRaw(ax, raw.data(), uint32_t(raw.size()), &length));
            return length != 0;
        }));
        EXPECT_EQ(injected[i], std::vector<uint8_t>(raw.begin(), raw.begin() + length)) << "packet " << i;
    }
    // A captured frame: its raw packets are framed by their length words and decode to the frame.
    Frame f = mixFrame(6);
    // Frame 6 is an extended CAN FD frame with bit-rate switch and one data byte, 6 * 31 + 1 =
    // 187.
    send(f);
    std::unique_ptr<DigitalSamples> decoded(new DigitalSamples);
    // A frame can span several packets, so the same DigitalSamples is handed to each parse call,
    // and its fields are compared only once done is set.
    for (;;) {
        uint32_t length = 0;
        ASSERT_TRUE(sxtestWaitUntil([&] {
            EXPECT_EQ(0, diagifReadSampleRaw(ax, raw.data(), uint32_t(raw.size()), &length));
            return length != 0;
        }));
        uint32_t words;
        memcpy(&words, raw.data(), 4);
        EXPECT_EQ(length, 4 * words);
        ASSERT_EQ(PACKET_OK, analyzer_packet_parse(decoded.get(), raw.data(), int32_t(length)));
        if (decoded->done) {
            EXPECT_EQ(f.id, decoded->id);
            EXPECT_EQ(dlcOf(f.length), decoded->dlc);
            EXPECT_EQ(0, memcmp(f.data, decoded->data, f.length));
            break;
        }
    }
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
    expectNothingLeft();
}

TEST_F(ThreadedAnalyzerCapture, AQueueWithoutRoomTakesWholeTransfersOnly)
{
    attachAndStart();
    // 1,001 packets of 8,188 bytes: the queue of 8,192,000 bytes takes 1,000 of them and keeps
    // 4,000 bytes free, less than a packet; the last one waits in the card.
    constexpr uint32_t kBytes = 8188, kPackets = 1001;
    // The card has to hold whatever the reader has not fetched yet. All packets together are 1,001
    // * 8,188 = 8,196,188 bytes, so with this capacity no injection depends on how fast the reader
    // drains.
    ASSERT_EQ(0, carddrv_analyzer_set_fifo_capacity(kDrv, 0, 1, 9000000));
    std::vector<uint8_t> p(kBytes);
    // Each packet holds its length word (2047), then its number i, then filler of i % 251. The
    // number is written after the filler because it overlaps it.
    for (uint32_t i = 0; i < kPackets; i++) {
        uint32_t words = kBytes / 4;
        memcpy(p.data(), &words, 4);
        memset(p.data() + 4, int(i % 251), kBytes - 4);
        memcpy(p.data() + 4, &i, 4);
        ASSERT_EQ(1, carddrv_analyzer_inject(kDrv, 0, 1, p.data(), kBytes));
    }
    ASSERT_TRUE(sxtestWaitUntil([&] { return ddq_space_left(diagData) == 4000; }));
    // Two more data requests after this count show that the reader is still polling against the
    // full queue. Only then does it mean something that the free space is unchanged and one packet
    // is still in the card.
    uint32_t requests = analyzerState().dataRequests;
    ASSERT_TRUE(sxtestWaitUntil([&] { return analyzerState().dataRequests >= requests + 2; }))
        << "the reader keeps offering what is free";
    EXPECT_EQ(4000, ddq_space_left(diagData));
    EXPECT_EQ(1u, analyzerState().fifoPackets);
    std::vector<uint8_t> raw(8196);
    // Each read frees room, which lets the packet waiting in the card follow, so the loop gets all
    // 1,001. The number proves the order and the last byte proves the tail arrived: packet 1000
    // ends in 247.
    for (uint32_t i = 0; i < kPackets; i++) {
        uint32_t length = 0;
        ASSERT_TRUE(sxtestWaitUntil([&] {
            EXPECT_EQ(0, diagifReadSampleRaw(ax, raw.data(), uint32_t(raw.size()), &length));
            return length != 0;
        }));
        ASSERT_EQ(kBytes, length) << "packet " << i;
        uint32_t seq;
        memcpy(&seq, raw.data() + 4, 4);
        ASSERT_EQ(i, seq);
        ASSERT_EQ(uint8_t(i % 251), raw[kBytes - 1]);
    }
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
    expectNothingLeft();
}

TEST_F(ThreadedAnalyzerCapture, ATransferThatBreaksTheFramingIsNotQueued)
{
    attachAndStart();
    std::vector<uint8_t> p(400, 0x3C);
    uint32_t words = 100;
    memcpy(p.data(), &words, 4);
    // A data count past the offer, one that leaves a length word cut short after the packet,
    // and one that ends inside the packet.
    for (uint32_t count : {9000u, 402u, 200u}) {
        // The rule overwrites the word at offset 0 of the card's answer, the data count, and stays
        // in force until it is removed below.
        CarddrvRule rule;
        carddrv_rule_init(&rule);
        rule.op = CARDDRV_OP_CONTROL;
        rule.code = ZDEV_IOCTL_ZDI_GET_DATA;
        strcpy(rule.device, kAxDevice);
        rule.nth = 0;
        rule.patchOffset = 0;
        rule.patchValue = count;
        int id = carddrv_rule_add(&rule);
        sxplat_debug_clear();
        ASSERT_EQ(1, carddrv_analyzer_inject(kDrv, 0, 1, p.data(), 400));
        // The packet has to leave the card and the reader has to report -30; with the whole queue
        // still free afterwards, the transfer was dropped and not queued in part.
        ASSERT_TRUE(sxtestWaitUntil([&] { return analyzerState().fifoPackets == 0; }));
        ASSERT_TRUE(sxtestWaitUntil([&] { return debugHas("ERROR: get_zdi_data_from_driver failed -30\n"); }));
        EXPECT_EQ(int32_t(diagData->size), ddq_space_left(diagData)) << count;
        // A count of 9000 is refused as larger than the offer, before any look at the framing, so
        // the framing text is expected only for 402 and 200.
        if (count < 9000) {
            EXPECT_TRUE(debugHas("get_zdi_data_from_driver: a transfer of " + std::to_string(count) +
                                 " bytes that are not whole packets\n"));
        }
        carddrv_rule_remove(id);
    }
    EXPECT_TRUE(debugHas("get_zdi_data_from_driver: a transfer of 200 bytes that are not whole packets\n"));
    // With the rule gone, the same packet passes unchanged, so a refused transfer neither ends the
    // reader thread nor leaves bytes in the queue.
    ASSERT_EQ(1, carddrv_analyzer_inject(kDrv, 0, 1, p.data(), 400));
    std::vector<uint8_t> raw(8196);
    uint32_t length = 0;
    ASSERT_TRUE(sxtestWaitUntil([&] {
        EXPECT_EQ(0, diagifReadSampleRaw(ax, raw.data(), uint32_t(raw.size()), &length));
        return length != 0;
    }));
    EXPECT_EQ(p, std::vector<uint8_t>(raw.begin(), raw.begin() + length)) << "the reader goes on";
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
    expectNothingLeft();
}

} // namespace
