/* The JSON parameter text of a set-program: one object whose bit-timing and sample-count
 * members fill a DiagConfig. */
#include <string.h>

#include <cjson/cJSON.h>

#include "dbg.h"
#include "diag_state.h"

namespace {

/* The member's integer value when the key (else the alternative key, only when the first is
 * absent) names a number; 0 otherwise. */
int32_t numberOf(const cJSON *root, const char *key, const char *alternative, int32_t *given)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (item == nullptr && alternative != nullptr) {
        item = cJSON_GetObjectItemCaseSensitive(root, alternative);
    }
    if (!cJSON_IsNumber(item)) {
        *given = 0;
        return 0;
    }
    *given = 1;
    return item->valueint;
}

uint32_t positive(const cJSON *root, const char *key, const char *alternative)
{
    int32_t given = 0;
    int32_t v = numberOf(root, key, alternative, &given);
    return given && v > 0 ? (uint32_t)v : 0;
}

/* An sjw counts only when both segments of its phase are given and it fits in the shorter. */
uint32_t sjwWithin(const cJSON *root, const char *key, const char *alternative, uint32_t tseg1, uint32_t tseg2)
{
    uint32_t v = positive(root, key, alternative);
    uint32_t limit = tseg1 < tseg2 ? tseg1 : tseg2;
    return v <= limit ? v : 0;
}

} // namespace

int32_t parse_config_buffer(const char *text, DiagConfig *config)
{
    if (text == nullptr) {
        dbg_printf("Buffer is NULL\n");
        return -37;
    }
    /* strnlen looks no further than the terminator, so a short text is never read past. */
    if (strnlen(text, DIAG_CONFIG_TEXT_MAX) >= DIAG_CONFIG_TEXT_MAX) {
        dbg_printf("Buffer is too big or not null terminated.\n");
        return -37;
    }
    const char *end = nullptr;
    cJSON *root = cJSON_ParseWithOpts(text, &end, 1);
    if (root == nullptr || end == nullptr || *end != '\0' || !cJSON_IsObject(root)) {
        dbg_printf("Invalid JSON data.\n");
        cJSON_Delete(root);
        return -37;
    }
    config->tseg1_n = positive(root, "tseg1", "tseg1_n");
    config->tseg1_d = positive(root, "tseg1_d", nullptr);
    config->tseg2_n = positive(root, "tseg2", "tseg2_n");
    config->tseg2_d = positive(root, "tseg2_d", nullptr);
    config->sjw_n = sjwWithin(root, "sjw", "sjw_n", config->tseg1_n, config->tseg2_n);
    config->sjw_d = sjwWithin(root, "sjw_d", nullptr, config->tseg1_d, config->tseg2_d);
    config->brp_n = positive(root, "brp", "brp_n");
    config->brp_d = positive(root, "brp_d", nullptr);
    int32_t given = 0;
    int32_t nbsample = numberOf(root, "nbsample", nullptr, &given);
    if (given) {
        config->nbsample = nbsample;
        config->nbsample_given = 1;
    }
    cJSON_Delete(root);
    return 0;
}
