/* Device texts: assembled from driver records, queued, read in parts, lost, and freed. */
#include "alloc_probe.h"
#include "device_text.h"
#include "driver_poll.h"
#include "rxtx_fixture.h"

namespace {

// Lengths count the NUL. Pieces carry up to 13 bytes, so length 30 travels as 13 + 13 + 4 and
// length 31 as 13 + 13 + 5, each after a first piece that announces the text. The 30 characters of
// the second text also divide evenly into reads of 10.
const char kText30[] = "The quick brown fox jumps ove"; /* 29 characters and the NUL */
const char kText31[] = "0123456789abcdefghijKLMNOPQRST";  /* 30 characters and the NUL */

// The allocation probe is state of the whole process, not of the handle. It is disarmed after each
// test, even one that stopped early at an ASSERT, so that a failure still armed or a block still
// watched cannot reach the next test.
class DeviceTextTest : public RxTxTest {
protected:
    void TearDown() override
    {
        allocProbeFailNext(0);
        allocProbeWatch(0);
        RxTxTest::TearDown();
    }

    /* Reads the oldest text whole, in one go. */
    std::string readText(ScriptTextHeader *header = nullptr)
    {
        char buffer[1024];
        uint16_t n = scriptTextGet(rec, buffer, sizeof buffer - 1, header);
        // The returned count sets the length of the string, so the buffer needs no NUL.
        return std::string(buffer, n);
    }
};

TEST_F(DeviceTextTest, TextIsQueuedWhenItsLastPieceArrives)
{
    static_assert(sizeof kText30 == 30, "a text of length 30");
    std::vector<Rec> recs = textRecs(3, kText30, 30, 0x5, 123456);
    ASSERT_EQ(4u, recs.size()) << "a first piece and pieces of 13, 13 and 4 bytes";
    // The fourth record is held back: 13 + 13 = 26 of 30 bytes are there, so the text stays
    // pending and is not yet visible in the list.
    inject({recs[0], recs[1], recs[2]});
    pollDriverEvents(rec);
    EXPECT_EQ(0u, rec->textCount);
    ASSERT_NE(nullptr, rec->textPending);
    EXPECT_EQ(26u, rec->textReceived);

    // The last 4 bytes complete the announced length, which moves the text from pending to the
    // list.
    inject({recs[3]});
    pollDriverEvents(rec);
    EXPECT_EQ(1u, rec->textCount);
    EXPECT_EQ(nullptr, rec->textPending);

    ScriptTextHeader header;
    // Filled with ones so that a header field left unwritten shows up in the comparisons below.
    memset(&header, 0xFF, sizeof header);
    EXPECT_EQ(std::string(kText30), readText(&header));
    EXPECT_EQ(3u, header.slot);
    EXPECT_EQ(0x5u, header.flags);
    EXPECT_EQ(1234u, header.time) << "123456 ticks of 10 us in milliseconds";
    // The position counts characters, so the NUL of the 30 bytes is left out.
    EXPECT_EQ(29u, header.readPosition);
    EXPECT_EQ(0u, rec->textCount);
    EXPECT_EQ(nullptr, rec->textHead);
    EXPECT_EQ(0u, ringCount()) << "texts are no frames";
}

TEST_F(DeviceTextTest, ReadingInPartsMarksAllButTheCompletingRead)
{
    inject(textRecs(0, kText31, 31));
    inject(textRecs(1, kText30, 30));
    pollDriverEvents(rec);
    ASSERT_EQ(2u, rec->textCount);

    // Flag 0x20 says that more of the text is left. The third read takes exactly the last 10
    // characters: it carries no flag and removes the text at once, so the count falls from 2 to 1
    // without a further read that returns 0.
    const struct {
        const char *part;
        uint32_t flags;
        uint32_t position;
        uint32_t countAfter;
    } reads[] = {{"0123456789", 0x20, 10, 2}, {"abcdefghij", 0x20, 20, 2}, {"KLMNOPQRST", 0x0, 30, 1}};
    for (const auto &r : reads) {
        SCOPED_TRACE(r.part);
        char buffer[16];
        memset(buffer, 'x', sizeof buffer);
        ScriptTextHeader header;
        EXPECT_EQ(10, scriptTextGet(rec, buffer, 10, &header));
        EXPECT_EQ(std::string(r.part), std::string(buffer, 10));
        EXPECT_EQ(r.flags, header.flags);
        EXPECT_EQ(r.position, header.readPosition);
        // Partial reads stay with the oldest text until it is used up, although a second one is
        // waiting.
        EXPECT_EQ(0u, header.slot);
        EXPECT_EQ(r.countAfter, rec->textCount);
    }
    EXPECT_EQ(std::string(kText30), readText());

    char buffer[4];
    EXPECT_EQ(0, scriptTextGet(rec, buffer, sizeof buffer, nullptr)) << "empty list";
    inject(textRecs(0, kText31, 31));
    pollDriverEvents(rec);
    // A null buffer also gives 0, but the text is kept and can still be read.
    EXPECT_EQ(0, scriptTextGet(rec, nullptr, 10, nullptr));
    EXPECT_EQ(1u, rec->textCount);
}

TEST_F(DeviceTextTest, EmptyTextsHoldNoCharacters)
{
    // Two ways to be empty: a length of 1 that holds just the NUL, and a length of 0 followed by a
    // piece without bytes. Both are queued like other texts.
    char nothing[1] = {0};
    inject(textRecs(0, nothing, 1));
    inject({textFirstRec(0, 0, 0), textPieceRec(1, "", 0)});
    inject(textRecs(2, kText31, 31));
    pollDriverEvents(rec);
    ASSERT_EQ(3u, rec->textCount);
    char buffer[8];
    // Reading an empty text returns 0, as an empty list does, but it takes the text away. A caller
    // therefore cannot tell from 0 alone that nothing is left; the count, which goes from 3 to 1
    // here, can.
    EXPECT_EQ(0, scriptTextGet(rec, buffer, sizeof buffer, nullptr));
    EXPECT_EQ(0, scriptTextGet(rec, buffer, sizeof buffer, nullptr));
    EXPECT_EQ(1u, rec->textCount) << "both empty texts are gone";
    EXPECT_EQ(std::string(kText31), readText());
}

TEST_F(DeviceTextTest, NewFirstPieceReplacesAnUnfinishedText)
{
    std::vector<Rec> first = textRecs(1, kText31, 31);
    // Leaves a text of slot 1 with 13 of its 31 bytes, which the first piece of slot 2 then pushes
    // out.
    inject({first[0], first[1]});
    inject(textRecs(2, kText30, 30, 0x1));
    pollDriverEvents(rec);
    EXPECT_EQ(1u, countOf(debugText(), "printf overrun in device driver (or worse).\n"));
    ASSERT_EQ(1u, rec->textCount);
    ScriptTextHeader header;
    EXPECT_EQ(std::string(kText30), readText(&header));
    EXPECT_EQ(2u, header.slot);
    // The loss is reported on the text that follows it, next to that text's own flag 0x1, and the
    // loss mark is back at zero afterwards.
    EXPECT_EQ(0x1u | SCRIPT_TEXT_LOST_BEFORE, header.flags);
    EXPECT_EQ(0u, rec->textLost);

    /* Pieces without a first piece belong to nothing. */
    inject({first[2], first[3]});
    // These are the two missing pieces of the text given up above. With nothing pending they must
    // neither start a text nor revive the old one.
    pollDriverEvents(rec);
    EXPECT_EQ(0u, rec->textCount);
}

TEST_F(DeviceTextTest, FullListRefusesTheNextText)
{
    const char one[2] = "x";
    std::vector<Rec> recs;
    // The loop runs to the limit inclusive, so one text more than the list can hold is sent.
    for (uint32_t i = 0; i <= SCRIPT_TEXT_MAX_CHUNKS; i++) {
        std::vector<Rec> t = textRecs(uint8_t(i), one, 2);
        recs.insert(recs.end(), t.begin(), t.end());
    }
    inject(recs);
    pollDriverEvents(rec);
    // The refused text is the newest one. Those already in the list keep their places.
    EXPECT_EQ(SCRIPT_TEXT_MAX_CHUNKS, rec->textCount);
    EXPECT_EQ(1u, rec->textLost);
    EXPECT_EQ(1u, countOf(debugText(), "printf List FULL (overrun)!!\n"));

    // Reading one text makes room for exactly one, so the next arrival fills the list again
    // without a further loss.
    EXPECT_EQ("x", readText());
    inject(textRecs(9, kText30, 30));
    pollDriverEvents(rec);
    EXPECT_EQ(SCRIPT_TEXT_MAX_CHUNKS, rec->textCount);
    // Starts at 1 because one of the short texts has already been read above.
    for (uint32_t i = 1; i < SCRIPT_TEXT_MAX_CHUNKS; i++) {
        ASSERT_EQ("x", readText());
    }
    ScriptTextHeader header;
    EXPECT_EQ(std::string(kText30), readText(&header));
    EXPECT_EQ(SCRIPT_TEXT_LOST_BEFORE, header.flags) << "the loss before it is reported";
}

TEST_F(DeviceTextTest, TextWhoseMemoryCannotBeHadIsLost)
{
    // A length the other texts here do not have. The probe compares the exact count, so only the
    // block for this text is refused.
    constexpr uint16_t kUnallocatable = 4093;
    std::vector<Rec> unfinished = textRecs(1, kText31, 31);
    inject({unfinished[0], unfinished[1]});
    pollDriverEvents(rec);
    ASSERT_NE(nullptr, rec->textPending);

    /* The unfinished text is given up for the new one, whose memory cannot be had: nothing may
     * be left pending, and the later pieces of either text are skipped. */
    allocProbeFailNext(kUnallocatable);
    // The armed failure works once: the probe clears its count when it matches, so the text sent
    // further down gets its memory.
    inject({textFirstRec(2, kUnallocatable, 0), unfinished[2], textPieceRec(1, "abcdefghijklm", 13)});
    pollDriverEvents(rec);
    EXPECT_EQ(nullptr, rec->textPending);
    // Two texts were given up by now, yet the value is 1, so do not read it as the number of texts
    // lost.
    EXPECT_EQ(1u, rec->textLost);
    EXPECT_EQ(0u, rec->textCount);

    inject(textRecs(3, kText30, 30));
    pollDriverEvents(rec);
    ScriptTextHeader header;
    EXPECT_EQ(std::string(kText30), readText(&header));
    EXPECT_EQ(SCRIPT_TEXT_LOST_BEFORE, header.flags);
}

/* Texts queued and one half-built, all of a length nothing else allocates. */
void queueTextsOfLength(uint16_t length)
{
    // The length includes the NUL, which c_str() supplies behind the length - 1 characters.
    std::string text(length - 1, 'q');
    std::vector<Rec> a = textRecs(0, text.c_str(), length);
    std::vector<Rec> b = textRecs(1, text.c_str(), length);
    std::vector<Rec> c = textRecs(2, text.c_str(), length);
    std::vector<Rec> all(a);
    all.insert(all.end(), b.begin(), b.end());
    // Without its last record the third text cannot complete, so a poll leaves two texts queued
    // and one pending.
    all.insert(all.end(), c.begin(), c.end() - 1);
    // A failing ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(1, carddrv_device_inject(kDevice, all.data(), uint32_t(all.size())));
}

TEST_F(DeviceTextTest, FreeAllKeepsTheTextBeingAssembled)
{
    // The watch has to start before the poll, since blocks allocated earlier are not counted. Its
    // length must equal the one passed to the helper.
    allocProbeWatch(1001);
    queueTextsOfLength(1001);
    pollDriverEvents(rec);
    ASSERT_EQ(2u, rec->textCount);
    EXPECT_EQ(3, allocProbeLive());
    // Set by hand, as nothing was lost here, to show that freeing the list also resets the loss
    // mark.
    rec->textLost = 1;
    scriptTextFreeAll(rec);
    EXPECT_EQ(1, allocProbeLive());
    EXPECT_EQ(0u, rec->textCount);
    EXPECT_EQ(0u, rec->textLost);
    EXPECT_EQ(nullptr, rec->textHead);
    ASSERT_NE(nullptr, rec->textPending);
    // The half-built text is not part of the list and needs a call of its own, which clears the
    // pointer as well.
    scriptTextFreePending(rec);
    EXPECT_EQ(0, allocProbeLive());
    EXPECT_EQ(nullptr, rec->textPending);
}

TEST_F(DeviceTextTest, CloseAndShutdownFreeEveryText)
{
    allocProbeWatch(1002);
    queueTextsOfLength(1002);
    pollDriverEvents(rec);
    ASSERT_EQ(3, allocProbeLive());
    EXPECT_EQ(0, canifClose(handle));
    EXPECT_EQ(0, allocProbeLive()) << "queued and half-built texts go with the handle";

    handle = canifOpenInternal(0, 77, 0, canOPEN_FD);
    ASSERT_GE(handle, 0);
    // The old record pointer belonged to the closed handle, so it is looked up again for the new
    // one.
    rec = &handleTable[handle];
    queueTextsOfLength(1002);
    pollDriverEvents(rec);
    ASSERT_EQ(3, allocProbeLive());
    // This time the handle is still open, and unloading the library alone has to release its
    // texts.
    EXPECT_EQ(0, canifUnloadLibrary());
    EXPECT_EQ(0, allocProbeLive());
}

} // namespace
