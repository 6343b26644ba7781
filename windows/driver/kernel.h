/* The kernel calls the driver build needs, behind plain C types: the kernel's headers and the
 * Win32 subset's (sxwin32.h) cannot meet in one file, so kernel.c and irp.c see only <ntddk.h>
 * and the model side sees only this. */
#ifndef CARDDRV_KERNEL_H
#define CARDDRV_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Non-paged pool. kern_alloc stops the system when the pool is exhausted: the model has no
 * way to go on without the memory. */
void *kern_alloc(size_t n);
void kern_free(void *p);
void kern_fatal(uint32_t code);

int64_t kern_steady_us(void);

void *kern_lock_new(void);
void kern_lock_free(void *lock);
void kern_lock(void *lock);
void kern_unlock(void *lock);

/* A counted wake-up: the waiter counts itself under the caller's lock, then sleeps on a
 * semaphore that a notifier releases once per sleeper. */
void *kern_wakeup_new(void);
void kern_wakeup_free(void *w);
/* Called with `lock` held; returns with it held. */
void kern_wakeup_wait(void *w, void *lock, int64_t due_us);
void kern_wakeup_notify(void *w, int all);

/* 0 when the thread could not be had. */
int kern_thread_start(void (*fn)(void));

/* An event the caller named by handle, referenced in the caller's context; NULL when the
 * handle names no event the caller may set. */
void *kern_event_ref(void *handle);
int kern_event_set(void *event);
void kern_object_unref(void *object);

/* HKEY_LOCAL_MACHINE paths with backslashes, 0 on success. REG_SZ-like data arrives as
 * single-byte text and is stored as the system stores text (UTF-16). */
int kern_reg_create_key(const char *path);
int kern_reg_set_value(const char *path, const char *name, uint32_t type, const void *data, uint32_t len);
int kern_reg_delete_key(const char *path);

/* The model's side of a device file, as irp.c calls it; each returns 0 or a Win32 error. */
uint32_t model_open(const char *name, uint32_t access, void **file);
void model_close(void *file);
uint32_t model_control(void *file, uint32_t code, const void *in, uint32_t inLen, void *out, uint32_t outLen,
                       uint32_t *returned);
uint32_t model_read(void *file, void *buf, uint32_t len, uint32_t *got);
uint32_t model_write(void *file, const void *buf, uint32_t len, uint32_t *put);
/* Runs the model's static constructors (the default installation among them); then
 * model_device_name(i) names the i-th device to create, NULL past the last. */
void model_start(void);
const char *model_device_name(size_t i);

#ifdef __cplusplus
}
#endif

#endif
