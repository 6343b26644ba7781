/* Control API of a card's own disk: the files that device scripts load from and that logger
 * file requests read and write. Every call returns -1 for a card that is not installed. */
#ifndef CARDDRV_DISK_API_H
#define CARDDRV_DISK_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A card has no disk (capacity 0) until one is set; a capacity below what is stored is refused. */
int carddrv_disk_set_capacity(const char *base, uint32_t slot, uint64_t bytes);
uint64_t carddrv_disk_capacity(const char *base, uint32_t slot);
/* Creates or replaces a file; -1 when it does not fit. Names compare without regard to case. */
int carddrv_disk_put(const char *base, uint32_t slot, const char *name, const void *data, size_t len);
/* The file's size (copying at most cap bytes into buf, which may be NULL), or -1 when absent. */
long carddrv_disk_get(const char *base, uint32_t slot, const char *name, void *buf, size_t cap);
int carddrv_disk_remove(const char *base, uint32_t slot, const char *name);
/* Files in creation order: the count, and the index-th name (cut to cap - 1 characters). */
int carddrv_disk_count(const char *base, uint32_t slot);
int carddrv_disk_name(const char *base, uint32_t slot, uint32_t index, char *buf, size_t cap);
int carddrv_disk_format(const char *base, uint32_t slot);
/* Files held open by file requests now: a transfer that ended leaves none. */
int carddrv_disk_open_files(const char *base, uint32_t slot);

#ifdef __cplusplus
}
#endif

#endif
