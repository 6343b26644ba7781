/* Texts that device scripts print: the subscription on the wire, texts on start and on events read
 * in order, texts longer than a record and than the caller's buffer, the flags, an empty list, and
 * texts left unread at close. */
#include "scripts_fixture.h"

#include "canio.h"
#include "device_text.h"
#include "driver_poll.h"

namespace {

struct Text {
    int32_t result;
    int32_t slot;
    uint32_t time;
    uint32_t flags;
    std::string text;
};

class ScriptTextTest : public ScriptTest {
protected:
    Text next(uint32_t size = 256)
    {
        Text t{0, -7, 0, 0xEEEEu, ""};
        std::vector<char> buf(size, 'Z');
        t.result = sxifScriptGetText(handle, &t.slot, &t.time, &t.flags, buf.data(), size);
        if (t.result == canOK) {
            EXPECT_LT(strnlen(buf.data(), size), (size_t)size); /* terminated within the buffer */
            t.text = buf.data();
        }
        return t;
    }

    void addText(uint32_t scriptNo, uint32_t when, const std::string &text, uint16_t flags = 0)
    {
        ASSERT_EQ(0, carddrv_script_add_text(kBase, 0, 0, scriptNo, when, text.c_str(), flags));
    }
};

TEST_F(ScriptTextTest, SubscriptionOnTheWire)
{
    struct Case {
        int32_t slot;
        int32_t request;
        uint32_t first;
    };
    const Case cases[] = {
        {5, 1, 0x05},
        {0x20000105, 2, 0x20000005},
        {0x30FFFF07, 1, 0x30000007},
        {0x10000105, 1, 0x05},
        {(int32_t)0xF0000109, 2, 0x09},
    };
    for (const Case &c : cases) {
        carddrv_log_clear();
        ASSERT_EQ(canOK, sxifScriptRequestText(handle, c.slot, c.request));
        std::vector<CarddrvLogEntry> l = controlLog();
        ASSERT_EQ(1u, l.size());
        EXPECT_EQ(ZDEV_IOCTL_DEVICE_MESSAGE_SUBSCRIPTION, l[0].code);
        EXPECT_EQ(words({c.first, (uint32_t)c.request}, 24), Bytes(l[0].in, l[0].in + 24)) << c.slot;
    }
    carddrv_log_clear();
    EXPECT_EQ(canERR_PARAM, sxifScriptRequestText(handle, 1, 0));
    EXPECT_EQ(canERR_PARAM, sxifScriptRequestText(handle, 1, 3));
    EXPECT_EQ(0u, controlRequestCount(0));
    int rule = carddrv_fail_control(nullptr, ZDEV_IOCTL_DEVICE_MESSAGE_SUBSCRIPTION, 0, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(canERR_NO_MEMORY, sxifScriptRequestText(handle, 1, 1));
    carddrv_rule_remove(rule);
}

TEST_F(ScriptTextTest, TextsOnStartAndEventsInOrder)
{
    const std::string longText = "a text longer than one record, and longer than two or three of them as well";
    addText(1, CARDDRV_SCRIPT_ON_START, "started");
    addText(1, CARDDRV_SCRIPT_ON_START, longText, 0x0100);
    addText(1, CARDDRV_SCRIPT_ON_EVENT, "key pressed");
    addText(1, CARDDRV_SCRIPT_ON_EVENT, "");
    addText(1, CARDDRV_SCRIPT_ON_EVENT, "thirteen char"); /* exactly one piece with its NUL in the next */
    loadedScript(1);
    ASSERT_EQ(canOK, sxifScriptRequestText(handle, 1, sxifSCRIPT_TEXT_SUBSCRIBE));
    ASSERT_EQ(canOK, sxifScriptStart(handle, 1));
    ASSERT_EQ(canOK, sxifScriptSendEvent(handle, 1, 1, 1, 0));
    ASSERT_EQ(canOK, sxifScriptSendEvent(handle, 1, 1, 2, 0));
    const char *expected[] = {"started", longText.c_str(), "key pressed", "thirteen char", "key pressed",
                              "thirteen char"};
    for (const char *e : expected) {
        Text t = next();
        ASSERT_EQ(canOK, t.result) << e;
        EXPECT_EQ(e, t.text);
        EXPECT_EQ(1, t.slot);
        EXPECT_EQ(0u, t.flags); /* the device's own text flags are not handed out */
    }
    EXPECT_EQ(canERR_NO_MESSAGE, next().result);

    /* texts of slots the handle did not subscribe to, or after it ended the subscription, never come */
    addText(2, CARDDRV_SCRIPT_ON_START, "other slot");
    loadedScript(2);
    ASSERT_EQ(canOK, sxifScriptStart(handle, 2));
    ASSERT_EQ(canOK, sxifScriptRequestText(handle, 1, sxifSCRIPT_TEXT_UNSUBSCRIBE));
    ASSERT_EQ(canOK, sxifScriptSendEvent(handle, 1, 1, 3, 0));
    EXPECT_EQ(canERR_NO_MESSAGE, next().result);
}

TEST_F(ScriptTextTest, TextsAreStampedWithTheCardClock)
{
    ASSERT_EQ(0, carddrv_clock_freeze(kBase, 0, 1));
    ASSERT_EQ(0, carddrv_clock_set(kBase, 0, 0));
    /* the channel's clock starts at its last reset */
    ASSERT_EQ(0, canifBusOff(handle));
    ASSERT_EQ(0, carddrv_clock_set(kBase, 0, 123400)); /* 1.234 s in ticks of 10 us */
    addText(0, CARDDRV_SCRIPT_ON_START, "t");
    loadedScript(0);
    ASSERT_EQ(canOK, sxifScriptRequestText(handle, 0, 1));
    ASSERT_EQ(canOK, sxifScriptStart(handle, 0));
    uint32_t now = 0;
    ASSERT_EQ(canOK, sxifReadTimer(handle, &now));
    Text t = next();
    ASSERT_EQ(canOK, t.result);
    EXPECT_EQ(now, t.time);
    EXPECT_GT(t.time, 0u);
}

TEST_F(ScriptTextTest, TextOfMoreThan255Records)
{
    /* piece numbers past 255 must not read as a new text's first piece */
    std::string longText;
    for (int i = 0; longText.size() < 5000; i++) {
        longText += std::to_string(i) + ",";
    }
    addText(0, CARDDRV_SCRIPT_ON_START, longText);
    loadedScript(0);
    ASSERT_EQ(canOK, sxifScriptRequestText(handle, 0, 1));
    ASSERT_EQ(canOK, sxifScriptStart(handle, 0));
    Text t = next((uint32_t)longText.size() + 1);
    ASSERT_EQ(canOK, t.result);
    EXPECT_EQ(longText, t.text);
    EXPECT_EQ(0u, t.flags);
}

TEST_F(ScriptTextTest, TextLongerThanTheBufferComesInPieces)
{
    addText(3, CARDDRV_SCRIPT_ON_START, "abc");
    addText(3, CARDDRV_SCRIPT_ON_START, "0123456789ABCDEFGHIJ");
    loadedScript(3);
    ASSERT_EQ(canOK, sxifScriptRequestText(handle, 3, 1));
    ASSERT_EQ(canOK, sxifScriptStart(handle, 3));
    /* size 2: one character a call, terminated, 0x20 while more of the text remains */
    for (char c : std::string("abc")) {
        Text t = next(2);
        ASSERT_EQ(canOK, t.result);
        EXPECT_EQ(std::string(1, c), t.text);
        EXPECT_EQ(c == 'c' ? 0u : sxifSCRIPT_TEXT_MORE, t.flags);
    }
    /* a call takes at most one text: the last piece of one is not joined to the next */
    Text t = next(8);
    EXPECT_EQ("0123456", t.text);
    EXPECT_EQ(sxifSCRIPT_TEXT_MORE, t.flags);
    t = next(8);
    EXPECT_EQ("789ABCD", t.text);
    t = next(20);
    EXPECT_EQ("EFGHIJ", t.text);
    EXPECT_EQ(0u, t.flags);
    EXPECT_EQ(canERR_NO_MESSAGE, next().result);
}

TEST_F(ScriptTextTest, LostTextsAreMarkedOnTheNextOne)
{
    /* a text whose pieces never came, then a whole one: the first is lost */
    Rec first = head(DEV_TAG_DEVICE_TEXT);
    first.b[9] = 4;
    first.b[10] = 30;
    inject({first});
    addText(4 % 4, CARDDRV_SCRIPT_ON_START, "after the loss");
    loadedScript(0);
    ASSERT_EQ(canOK, sxifScriptRequestText(handle, 0, 1));
    ASSERT_EQ(canOK, sxifScriptStart(handle, 0));
    Text t = next();
    ASSERT_EQ(canOK, t.result);
    EXPECT_EQ("after the loss", t.text);
    EXPECT_EQ(sxifSCRIPT_TEXT_LOST, t.flags);
    EXPECT_EQ(0, t.slot);
}

TEST_F(ScriptTextTest, EmptyListAnswersAfterOneDrain)
{
    carddrv_log_set_mask(CARDDRV_LOG_IO);
    carddrv_log_clear();
    Text t = next();
    EXPECT_EQ(canERR_NO_MESSAGE, t.result);
    EXPECT_EQ(-7, t.slot); /* outputs untouched */
    EXPECT_EQ(0xEEEEu, t.flags);
    size_t reads = 0;
    for (long at = carddrv_log_find(CARDDRV_OP_READ, 0, 0); at >= 0; at = carddrv_log_find(CARDDRV_OP_READ, 0, (size_t)at + 1)) {
        reads++;
    }
    EXPECT_EQ(1u, reads);
    int32_t slot;
    uint32_t time, flags;
    char buf[4];
    EXPECT_EQ(canERR_PARAM, sxifScriptGetText(handle, &slot, &time, &flags, buf, 1));
    EXPECT_EQ(canERR_PARAM, sxifScriptGetText(handle, nullptr, &time, &flags, buf, 4));
    EXPECT_EQ(canERR_PARAM, sxifScriptGetText(handle, &slot, nullptr, &flags, buf, 4));
    EXPECT_EQ(canERR_PARAM, sxifScriptGetText(handle, &slot, &time, nullptr, buf, 4));
    EXPECT_EQ(canERR_PARAM, sxifScriptGetText(handle, &slot, &time, &flags, nullptr, 4));
}

TEST_F(ScriptTextTest, UnreadTextsAreFreedAtClose)
{
    for (int i = 0; i < 20; i++) {
        addText(0, CARDDRV_SCRIPT_ON_START, "text number " + std::to_string(i) + " left for the close to free");
    }
    loadedScript(0);
    ASSERT_EQ(canOK, sxifScriptRequestText(handle, 0, 1));
    ASSERT_EQ(canOK, sxifScriptStart(handle, 0));
    Text t = next(5); /* one read in part */
    ASSERT_EQ(canOK, t.result);
    pollDriverEvents(rec);
    EXPECT_EQ(20u, rec->textCount);
    /* and one the driver has only begun to deliver */
    Rec first = head(DEV_TAG_DEVICE_TEXT);
    first.b[10] = 40;
    inject({first});
    pollDriverEvents(rec);
    EXPECT_NE(nullptr, rec->textPending);
    ASSERT_EQ(canOK, canifClose(handle));
    EXPECT_EQ(nullptr, handleTable[handle].textHead);
    EXPECT_EQ(nullptr, handleTable[handle].textPending);
    handle = -1;
}

} // namespace
