/* Analyzer programs: a 1,024-byte image with the operations that read and write its numbered
 * settings, the built-in images chosen by analyzer version and program kind, and the halt
 * program that replaces a program when acquisition stops. */
#ifndef TRIGGER_PROGRAM_H
#define TRIGGER_PROGRAM_H

#include <stdint.h>

constexpr uint32_t TRIGGER_IMAGE_SIZE = 1024;

/* Analyzer versions with built-in programs: major number in the high half, minor in the low. */
constexpr uint32_t ANALYZER_VERSION_V3 = 0x30000;
constexpr uint32_t ANALYZER_VERSION_V4 = 0x40000;
constexpr uint32_t ANALYZER_VERSION_V6 = 0x60000;
constexpr uint32_t ANALYZER_VERSION_V256 = 0x1000001;

/* Settings: the low 16 bits of one image word each, at a byte offset that the layout gives. */
enum TriggerSettingId : uint32_t {
    SETTING_BRP_D = 0,
    SETTING_BRP_N = 1,
    SETTING_2 = 2, /* nothing writes it */
    SETTING_NBSAMPLE = 3,
    SETTING_SJW_D = 4,
    SETTING_SJW_N = 5,
    SETTING_TSEG1_D = 6,
    SETTING_TSEG1_N = 7,
    SETTING_TSEG2_D = 8,
    SETTING_TSEG2_N = 9,
    SETTING_NBSAMPLE_GIVEN = 10,
};
constexpr uint32_t TRIGGER_SETTING_COUNT = 11;
constexpr uint32_t TRIGGER_SETTING_MASK = 0xFFFF;

struct TriggerHandler {
    uint32_t (*read_setting)(TriggerHandler *handler, uint32_t id, uint32_t *value);
    uint32_t (*write_raw)(TriggerHandler *handler, uint32_t offset, uint32_t value);
    uint32_t (*write_setting)(TriggerHandler *handler, uint32_t id, uint32_t value);
    uint8_t image[TRIGGER_IMAGE_SIZE];
};

TriggerHandler *handler_new(void);
int32_t handler_free(TriggerHandler **handler);
TriggerHandler *sample_trigger_new(uint32_t version);
TriggerHandler *autobaud_trigger_new(uint32_t version);
TriggerHandler *generic_program_new(uint32_t version, const uint8_t *program, int32_t length);
TriggerHandler *halt_program_new(void);

uint32_t read_setting_v256(TriggerHandler *handler, uint32_t id, uint32_t *value);
uint32_t write_setting_v256(TriggerHandler *handler, uint32_t id, uint32_t value);
uint32_t read_setting_v3(TriggerHandler *handler, uint32_t id, uint32_t *value);
uint32_t write_setting_v3(TriggerHandler *handler, uint32_t id, uint32_t value);
uint32_t read_setting_v4(TriggerHandler *handler, uint32_t id, uint32_t *value);
uint32_t write_setting_v4(TriggerHandler *handler, uint32_t id, uint32_t value);
uint32_t handler_write_raw(TriggerHandler *handler, uint32_t offset, uint32_t value);
uint32_t dummy_read_setting(TriggerHandler *handler, uint32_t id, uint32_t *value);
uint32_t dummy_write_setting(TriggerHandler *handler, uint32_t id, uint32_t value);
/* Prints the image to standard output. */
void handler_dump(const TriggerHandler *handler);

/* ---- The built-in images (trigger_images.cpp) ---------------------------------------------- */
struct TriggerImage {
    const uint8_t *bytes;
    uint32_t length;
};
/* Byte offsets of the settings in each layout, indexed by TriggerSettingId. */
extern const uint32_t triggerLayoutA[TRIGGER_SETTING_COUNT]; /* 0x1000001 */
extern const uint32_t triggerLayoutB[TRIGGER_SETTING_COUNT]; /* 0x30000 */
extern const uint32_t triggerLayoutC[TRIGGER_SETTING_COUNT]; /* 0x40000, 0x60000 */
extern const TriggerImage sampleTriggerV3, sampleTriggerV4, sampleTriggerV256;
extern const TriggerImage autobaudTriggerV3, autobaudTriggerV4, autobaudTriggerV256;
extern const TriggerImage haltProgram;

#endif
