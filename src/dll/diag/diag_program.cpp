/* Set-program: the version check, the parameter text, the program with its settings, the
 * NORMAL program's bitrate and a new acquisition context; and the download of a program. */
#include <stdlib.h>
#include <string.h>

#include "dbg.h"
#include "diag_state.h"

namespace {

/* The nominal bitrate of a NORMAL program: from the text, else from the host's bus parameters
 * when the text gives no brp. 0 when a value is missing. */
int32_t normalBitrate(const DiagConfig &c, uint32_t *bitrate)
{
    /* 64 bits, so that no sum of the host's values can wrap to a zero divisor. */
    uint64_t brp = c.brp_n, tseg1 = c.tseg1_n, tseg2 = c.tseg2_n, sjw = c.sjw_n;
    // The host's values replace all four timings together, never one by one. The signed test skips
    // the fallback for zero and for values with the top bit set.
    if (c.brp_n == 0 && (int32_t)DiagBusParams[5] > 0) {
        brp = DiagBusParams[5];
        tseg1 = (uint64_t)DiagBusParams[1] + DiagBusParams[4];
        tseg2 = DiagBusParams[2];
        sjw = DiagBusParams[3];
    }
    // sjw must be present although the formula does not use it. With brp 2, tseg1 63 and tseg2 16,
    // 80000000 / 2 / (63 + 16 + 1) gives 500000; the 1 is the bit's sync segment.
    if (brp == 0 || tseg1 == 0 || tseg2 == 0 || sjw == 0) {
        return -1;
    }
    *bitrate = (uint32_t)((DIAG_CLOCK_HZ / brp) / (tseg1 + tseg2 + 1));
    return 0;
}

} // namespace

int32_t create_trigger(DiagConfig config)
{
    // The old program is given up before the new type is looked at, so a failed call does not
    // bring it back.
    if (currentProgram != nullptr) {
        handler_free(&currentProgram);
    }
    TriggerHandler *made = nullptr;
    switch (config.type) {
    case DIAG_PROGRAM_TYPE_NORMAL:
        made = sample_trigger_new(config.version);
        if (made != nullptr) {
            made->write_setting(made, SETTING_NBSAMPLE, 0);
            made->write_setting(made, SETTING_NBSAMPLE_GIVEN, 0);
        }
        break;
    case DIAG_PROGRAM_TYPE_AUTOBAUD:
        made = autobaud_trigger_new(config.version);
        break;
    case DIAG_PROGRAM_TYPE_GENERIC:
        made = generic_program_new(config.version, config.image, (int32_t)config.image_len);
        break;
    default:
        return -1;
    }
    // Stored before the null test, so after a failed creation download_trigger finds no program
    // and answers -30.
    currentProgram = made;
    if (made == nullptr) {
        dbg_printf("Failed to create trigger \"%i\".\n", (int)config.type);
        return -37;
    }
    // Zero means no count was given; a NORMAL program then keeps the zeros written above.
    if (config.nbsample != 0) {
        made->write_setting(made, SETTING_NBSAMPLE, (uint32_t)config.nbsample);
        made->write_setting(made, SETTING_NBSAMPLE_GIVEN, config.nbsample_given);
    }
    const struct {
        uint32_t value;
        uint32_t id;
    } timing[] = {
        {config.brp_d, SETTING_BRP_D},     {config.brp_n, SETTING_BRP_N},     {config.sjw_d, SETTING_SJW_D},
        {config.sjw_n, SETTING_SJW_N},     {config.tseg1_d, SETTING_TSEG1_D}, {config.tseg1_n, SETTING_TSEG1_N},
        {config.tseg2_d, SETTING_TSEG2_D}, {config.tseg2_n, SETTING_TSEG2_N},
    };
    for (const auto &t : timing) {
        // Zero means not given and leaves the program's own setting alone. Other values are stored
        // less one: a brp of 2 is written as 1, and a 1 as 0.
        if (t.value != 0) {
            made->write_setting(made, t.id, t.value - 1);
        }
    }
    return 0;
}

int32_t set_program_internal(HANDLE device, uint32_t type, const char *configBuffer, const uint8_t *program,
                             int32_t length)
{
    int32_t r = diag_attach_check(device, "set_program_internal");
    if (r != 0) {
        return r;
    }
    uint32_t version = 0;
    r = check_analyzer_version(device, &version);
    // The version holds major and minor in its upper and lower 16 bits: 0x00020005 prints as v2.5.
    if (r == -17) {
        dbg_printf("ERROR: Analyzer v%u.%u (0x%x) not supported. Upgrade buskit.\n", version >> 16,
                   version & 0xFFFF, version);
    }
    if (r != 0) {
        return r;
    }
    if (configBuffer == nullptr) {
        dbg_printf("ERROR: configBuffer is NULL\n");
        return -1;
    }
    // A running reader thread holds a pointer to threadCtx, which is freed further down, so the
    // acquisition must be stopped first.
    if (is_read_thread_running(threadCtx)) {
        dbg_printf("ERROR: Analyzer has already been started.\n");
        return -1;
    }
    DiagConfig config;
    // Later steps read zero as not given, and a generic program shorter than the image is thereby
    // padded with zeros.
    memset(&config, 0, sizeof(config));
    r = parse_config_buffer(configBuffer, &config);
    if (r == 0 && type == DIAG_PROGRAM_TYPE_GENERIC) {
        if (program == nullptr) {
            dbg_printf("ERROR: Generic program buffer cannot be NULL.\n");
            r = -37;
        } else if (length < 0 || (uint32_t)length > TRIGGER_IMAGE_SIZE) {
            /* A negative length is no more a program than one too long. */
            dbg_printf("ERROR: Generic program too large.\n");
            r = -37;
        } else {
            memcpy(config.image, program, (size_t)length);
            config.image_len = (uint32_t)length;
        }
    }
    if (r == 0) {
        config.type = type;
        config.version = version;
        r = create_trigger(config);
        if (r != 0) {
            dbg_printf("ERROR: configuration invalid\n");
        }
    }
    if (r == 0) {
        diagData->triggertype = type;
        // config still holds the timings as parsed, since create_trigger took a copy and
        // subtracted one only in what it wrote.
        if (type == DIAG_PROGRAM_TYPE_NORMAL && normalBitrate(config, &diagData->bitrate) != 0) {
            dbg_printf("Error getting bitrate setup for trigger.\n");
            r = -37;
        }
    }
    // Failures up to here leave the previous threadCtx and tag_data in place, though
    // currentProgram may already have changed.
    if (r != 0) {
        return r;
    }
    diag_context_free(&threadCtx);
    // Zeroed memory means no thread and no event yet, which start and stop rely on when they test
    // those handles.
    threadCtx = (diag_thread_ctx *)calloc(1, sizeof(diag_thread_ctx));
    if (threadCtx == nullptr) {
        dbg_printf("ERROR: Failed to allocate memory for diag_thread_ctx\n");
        return -4;
    }
    // The context points at the shared sample queue, so the reader thread fills the same one the
    // host reads from.
    threadCtx->diagData = diagData;
    threadCtx->device = device;
    // Any histogram of the previous program is dropped; only an AUTOBAUD program gets a new one,
    // starting from zero counts.
    free(diagData->tag_data);
    diagData->tag_data = nullptr;
    if (type == DIAG_PROGRAM_TYPE_AUTOBAUD) {
        diagData->tag_data = (AutobaudHistogram *)calloc(1, sizeof(AutobaudHistogram));
    }
    return 0;
}

int32_t sxifDiagSetProgram(HANDLE device, uint32_t type, const char *configBuffer)
{
    // No program bytes are passed, so the GENERIC type ends in -37 by this route.
    return set_program_internal(device, type, configBuffer, nullptr, 0);
}

int32_t sxifDiagSetGenericProgram(HANDLE device, const uint8_t *program, int32_t length)
{
    // The text only has to be non-null here, as set_program_internal refuses a null one.
    return set_program_internal(device, DIAG_PROGRAM_TYPE_GENERIC, "{}", program, length);
}

int32_t download_trigger(TriggerHandler *program, diag_thread_ctx *context, HANDLE device, uint8_t reset)
{
    if (program == nullptr) {
        dbg_printf("ERROR: Analyzer program is not configured\n");
        return -30;
    }
    ZdiProgramRequest *req = (ZdiProgramRequest *)calloc(1, sizeof(ZdiProgramRequest));
    if (req == nullptr) {
        dbg_printf("ERROR: Failed to allocate memory for analyzer program\n");
        return -4;
    }
    int32_t result = 0;
    // Start passes reset 1 to empty the queue; stop passes 0 with its halt program, so samples
    // already queued stay readable. A failed reset is remembered but the program is still sent,
    // and a failed send then replaces the code with -30.
    if (reset && context != nullptr && context->diagData != nullptr) {
        int32_t r = ddq_reset(context->diagData);
        if (r != 0) {
            dbg_printf("ERROR: download_trigger: failed to reset diagData\n");
            result = r;
        }
    }
    req->command = ZDI_PROGRAM_REQUEST;
    req->length = sizeof(ZdiProgramRequest);
    memcpy(req->image, program->image, TRIGGER_IMAGE_SIZE);
    // The request is synchronous, so the record can be freed straight afterwards, whatever the
    // outcome.
    if (os_ioctl(device, ZDEV_IOCTL_ZDI_PUT_DATA, req, sizeof(ZdiProgramRequest)) != 0) {
        dbg_printf("ERROR: Failed call to ZDEV_IOCTL_ZDI_PUT_DATA\n");
        result = -30;
    }
    free(req);
    return result;
}
