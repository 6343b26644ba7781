/* Building, editing and freeing analyzer programs. */
#include "trigger_program.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dbg.h"

namespace {

// Assembles the word byte by byte, so the result depends on neither the host's byte order nor the
// alignment of offset: bytes 01 00 03 4C give 0x4C030001. The offset is not checked here; callers
// keep it at 1020 or below.
uint32_t getWord(const TriggerHandler *h, uint32_t offset)
{
    const uint8_t *p = &h->image[offset];
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void putWord(TriggerHandler *h, uint32_t offset, uint32_t w)
{
    uint8_t *p = &h->image[offset];
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
    p[2] = uint8_t(w >> 16);
    p[3] = uint8_t(w >> 24);
}

/* A program to edit and a setting it has; the trace names a setting it does not have. */
bool fieldFound(const TriggerHandler *h, uint32_t id)
{
    if (h == nullptr) {
        return false;
    }
    // Ids index the 11-entry layout arrays, so this bound must hold before any layout[id] lookup.
    if (id >= TRIGGER_SETTING_COUNT) {
        dbg_printf("Setting not found.\n");
        return false;
    }
    return true;
}

/* b is the lowest set bit of the mask; with 0xFFFF it is 1, kept so the field arithmetic reads
 * as it does for any mask. */
uint32_t readField(TriggerHandler *h, const uint32_t *layout, uint32_t id, uint32_t *value)
{
    if (!fieldFound(h, id)) {
        return 0;
    }
    const uint32_t m = TRIGGER_SETTING_MASK, b = m & (0u - m);
    *value = (getWord(h, layout[id]) & m) / b;
    return 1;
}

// Replaces the low half of the setting's word and keeps the upper half, which carries the setting
// id. That upper half is not checked, so a caller's own program has to follow the layout of its
// version, or a code word gets changed.
uint32_t writeField(TriggerHandler *h, const uint32_t *layout, uint32_t id, uint32_t value)
{
    if (!fieldFound(h, id)) {
        return 0;
    }
    const uint32_t m = TRIGGER_SETTING_MASK, b = m & (0u - m);
    uint32_t w = getWord(h, layout[id]);
    // Writing 39 over 0x4C07003A gives 0x4C070027. A value above 16 bits is cut without an error:
    // 0x10005 is stored as 5.
    putWord(h, layout[id], (w & ~m) + ((b * value) & m));
    return 1;
}

// Selects the image and operations in buildProgram; these are not the kind codes of word 0, where
// a sample trigger is 1, not 0.
enum ProgramKind { KIND_SAMPLE, KIND_AUTOBAUD, KIND_GENERIC };

// Returns a handler the caller owns and releases with handler_free, or null when allocation fails
// or the version is unknown. A generic program needs a known version too, because the version
// decides its settings layout.
TriggerHandler *buildProgram(ProgramKind kind, uint32_t version, const uint8_t *program, int32_t length)
{
    TriggerHandler *h = handler_new();
    if (h == nullptr) {
        return nullptr;
    }
    const TriggerImage *image = nullptr;
    uint32_t (*rd)(TriggerHandler *, uint32_t, uint32_t *) = nullptr;
    uint32_t (*wr)(TriggerHandler *, uint32_t, uint32_t) = nullptr;
    switch (version) {
    case ANALYZER_VERSION_V3:
        // A generic program also lands on the autobaud image here, but its branch below never
        // copies it.
        image = kind == KIND_SAMPLE ? &sampleTriggerV3 : &autobaudTriggerV3;
        rd = read_setting_v3;
        wr = write_setting_v3;
        break;
    case ANALYZER_VERSION_V4:
    case ANALYZER_VERSION_V6:
        image = kind == KIND_SAMPLE ? &sampleTriggerV4 : &autobaudTriggerV4;
        rd = read_setting_v4;
        wr = write_setting_v4;
        break;
    case ANALYZER_VERSION_V256:
        image = kind == KIND_SAMPLE ? &sampleTriggerV256 : &autobaudTriggerV256;
        rd = read_setting_v256;
        wr = write_setting_v256;
        break;
    default:
        dbg_printf(kind == KIND_SAMPLE     ? "No sample trigger found for analyzer version \"0x%x\".\n"
                   : kind == KIND_AUTOBAUD ? "No autobaud trigger found for analyzer version \"0x%x\".\n"
                                           : "No generic program found for analyzer version \"0x%x\".\n",
                   version);
        handler_free(&h);
        return nullptr;
    }
    // Autobaud images are built without settings words, so their handlers keep the dummy
    // operations and every setting access returns 0.
    if (kind != KIND_AUTOBAUD) {
        h->read_setting = rd;
        h->write_setting = wr;
    }
    if (kind == KIND_GENERIC) {
        /* The caller keeps to 0..1024 bytes; anything else copies nothing rather than overrun. */
        if (program != nullptr && length > 0 && (uint32_t)length <= TRIGGER_IMAGE_SIZE) {
            memcpy(h->image, program, (size_t)length);
        }
    } else {
        // The version 0x1000001 images are shorter than the buffer (392 and 308 bytes); the rest
        // stays zero from handler_new.
        memcpy(h->image, image->bytes, image->length);
    }
    return h;
}

} // namespace

TriggerHandler *handler_new(void)
{
    // Zeroed memory matters: programs shorter than 1,024 bytes rely on it for their tail.
    TriggerHandler *h = (TriggerHandler *)calloc(1, sizeof(TriggerHandler));
    if (h == nullptr) {
        dbg_printf("Unable to allocate handler.\n");
        return nullptr;
    }
    // Defaults keep all three pointers callable, even where no settings layout applies.
    h->read_setting = dummy_read_setting;
    h->write_raw = handler_write_raw;
    h->write_setting = dummy_write_setting;
    return h;
}

// Clears the caller's pointer after freeing, so a second call through the same variable returns -1
// instead of freeing twice. Other copies of the pointer are left dangling.
int32_t handler_free(TriggerHandler **handler)
{
    if (handler == nullptr || *handler == nullptr) {
        return -1;
    }
    free(*handler);
    *handler = nullptr;
    return 0;
}

TriggerHandler *sample_trigger_new(uint32_t version)
{
    return buildProgram(KIND_SAMPLE, version, nullptr, 0);
}

TriggerHandler *autobaud_trigger_new(uint32_t version)
{
    return buildProgram(KIND_AUTOBAUD, version, nullptr, 0);
}

TriggerHandler *generic_program_new(uint32_t version, const uint8_t *program, int32_t length)
{
    return buildProgram(KIND_GENERIC, version, program, length);
}

// Needs no version, as one image serves them all; its settings operations remain the dummies.
TriggerHandler *halt_program_new(void)
{
    TriggerHandler *h = handler_new();
    if (h != nullptr) {
        memcpy(h->image, haltProgram.bytes, haltProgram.length);
    }
    return h;
}

// The three layouts differ only for ids 3 and 10: setting 3 lies at byte 132 here, 152 for 0x30000
// and 40 for 0x40000 and 0x60000.
uint32_t read_setting_v256(TriggerHandler *h, uint32_t id, uint32_t *value)
{
    return readField(h, triggerLayoutA, id, value);
}
uint32_t write_setting_v256(TriggerHandler *h, uint32_t id, uint32_t value)
{
    return writeField(h, triggerLayoutA, id, value);
}
uint32_t read_setting_v3(TriggerHandler *h, uint32_t id, uint32_t *value)
{
    return readField(h, triggerLayoutB, id, value);
}
uint32_t write_setting_v3(TriggerHandler *h, uint32_t id, uint32_t value)
{
    return writeField(h, triggerLayoutB, id, value);
}
uint32_t read_setting_v4(TriggerHandler *h, uint32_t id, uint32_t *value)
{
    return readField(h, triggerLayoutC, id, value);
}
uint32_t write_setting_v4(TriggerHandler *h, uint32_t id, uint32_t value)
{
    return writeField(h, triggerLayoutC, id, value);
}

// Returns 0 whether or not the word was written. The last accepted offset is 1020, and comparing
// against size minus 4 avoids the wraparound that offset + 4 could have.
uint32_t handler_write_raw(TriggerHandler *h, uint32_t offset, uint32_t value)
{
    /* Only whole words inside the image. */
    if (h != nullptr && offset <= TRIGGER_IMAGE_SIZE - 4) {
        putWord(h, offset, value);
    }
    return 0;
}

// Returns 0, the same result as a setting that is not found, and leaves the output value
// untouched.
uint32_t dummy_read_setting(TriggerHandler *, uint32_t, uint32_t *)
{
    dbg_printf("Dummy read_setting function.\n");
    return 0;
}

uint32_t dummy_write_setting(TriggerHandler *, uint32_t, uint32_t)
{
    dbg_printf("Dummy write_setting function.\n");
    return 0;
}

void handler_dump(const TriggerHandler *h)
{
    for (uint32_t i = 0; i < TRIGGER_IMAGE_SIZE; i++) {
        // Starts a row every 13 bytes, the first included, so 1,024 bytes make 78 full rows and
        // one of 10.
        if (i % 13 == 0) {
            printf("\n ");
        }
        printf(" 0x%02x,", h->image[i]);
    }
    printf("\n");
}
