/* The driver's entry and its I/O requests: one device object, with its DOS name, for every
 * device name the model answers to (a card's information device, each channel's init device and
 * its instances), each request handed to the model with the name of its device. */
#include <ntddk.h>

#include "kernel.h"

#define NAME_MAX_CHARS 64

typedef struct DeviceExt {
    char name[NAME_MAX_CHARS]; /* without "\\.\" */
} DeviceExt;

/* Win32 errors travel in the status facility made for them, so the caller's last error is the
 * model's error itself. An error of 0 (a failure that sets none) keeps the facility alone. */
static NTSTATUS statusOf(uint32_t err)
{
    if (err == 0)
        return STATUS_SUCCESS;
    if (err == 0xFFFFFFFFu)
        return (NTSTATUS)0xC0070000L;
    return (NTSTATUS)(0xC0070000L | (err & 0xFFFF));
}

static NTSTATUS complete(PIRP irp, uint32_t err, ULONG_PTR info)
{
    NTSTATUS s = statusOf(err);
    irp->IoStatus.Status = s;
    irp->IoStatus.Information = err ? 0 : info;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return s;
}

static NTSTATUS NTAPI dispatch(PDEVICE_OBJECT dev, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    DeviceExt *ext = dev->DeviceExtension;
    void *file = sp->FileObject ? sp->FileObject->FsContext : NULL;
    void *buf = irp->AssociatedIrp.SystemBuffer;
    uint32_t n = 0;
    /* wine opens the file before the driver has answered the create, so a refused open still
     * gets requests: they fail as the open did. */
    uint32_t refused = sp->FileObject ? (uint32_t)(ULONG_PTR)sp->FileObject->FsContext2 : 0;
    if (!file && sp->MajorFunction != IRP_MJ_CREATE && sp->MajorFunction != IRP_MJ_CLEANUP &&
        sp->MajorFunction != IRP_MJ_CLOSE)
        return complete(irp, refused ? refused : 6 /* ERROR_INVALID_HANDLE */, 0);
    switch (sp->MajorFunction) {
    case IRP_MJ_CREATE: {
        ACCESS_MASK access = sp->Parameters.Create.SecurityContext
                                 ? sp->Parameters.Create.SecurityContext->DesiredAccess
                                 : 0;
        /* A path below the device ("\\.\name\more") names no device of the model. */
        uint32_t err = sp->FileObject->FileName.Length ? 2 /* ERROR_FILE_NOT_FOUND */
                                                       : model_open(ext->name, access, &file);
        sp->FileObject->FsContext = err ? NULL : file;
        sp->FileObject->FsContext2 = (PVOID)(ULONG_PTR)err;
        return complete(irp, err, 0);
    }
    case IRP_MJ_CLEANUP:
        return complete(irp, 0, 0);
    case IRP_MJ_CLOSE:
        if (file)
            model_close(file);
        return complete(irp, 0, 0);
    case IRP_MJ_DEVICE_CONTROL: {
        /* Buffered: the input arrives in the system buffer, and the reply leaves from it. */
        ULONG inLen = sp->Parameters.DeviceIoControl.InputBufferLength;
        ULONG outLen = sp->Parameters.DeviceIoControl.OutputBufferLength;
        uint32_t err = model_control(file, sp->Parameters.DeviceIoControl.IoControlCode, inLen ? buf : NULL, inLen,
                                     outLen ? buf : NULL, outLen, &n);
        return complete(irp, err, n);
    }
    case IRP_MJ_READ: {
        ULONG len = sp->Parameters.Read.Length;
        uint32_t err = model_read(file, len ? buf : NULL, len, &n);
        return complete(irp, err, n);
    }
    case IRP_MJ_WRITE: {
        ULONG len = sp->Parameters.Write.Length;
        uint32_t err = model_write(file, len ? buf : NULL, len, &n);
        return complete(irp, err, n);
    }
    default:
        return complete(irp, 1 /* ERROR_INVALID_FUNCTION */, 0);
    }
}

static void widen(WCHAR *out, const WCHAR *prefix, const char *name)
{
    size_t m = wcslen(prefix);
    memcpy(out, prefix, m * sizeof(WCHAR));
    size_t i = 0;
    for (; name[i]; ++i)
        out[m + i] = (WCHAR)(unsigned char)name[i];
    out[m + i] = 0;
}

static NTSTATUS createDevice(PDRIVER_OBJECT drv, const char *name)
{
    WCHAR devName[NAME_MAX_CHARS + 16], dosName[NAME_MAX_CHARS + 16];
    UNICODE_STRING dn, ln;
    PDEVICE_OBJECT dev;
    if (strlen(name) >= NAME_MAX_CHARS)
        return STATUS_NAME_TOO_LONG;
    widen(devName, L"\\Device\\", name);
    widen(dosName, L"\\DosDevices\\", name);
    RtlInitUnicodeString(&dn, devName);
    RtlInitUnicodeString(&ln, dosName);
    NTSTATUS s = IoCreateDevice(drv, sizeof(DeviceExt), &dn, FILE_DEVICE_UNKNOWN, 0, FALSE, &dev);
    if (!NT_SUCCESS(s))
        return s;
    DeviceExt *ext = dev->DeviceExtension;
    strcpy(ext->name, name);
    dev->Flags |= DO_BUFFERED_IO;
    dev->Flags &= ~DO_DEVICE_INITIALIZING;
    s = IoCreateSymbolicLink(&ln, &dn);
    if (!NT_SUCCESS(s))
        IoDeleteDevice(dev);
    return s;
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT drv, PUNICODE_STRING registryPath)
{
    (void)registryPath;
    model_start();
    for (size_t i = 0; model_device_name(i); ++i) {
        NTSTATUS s = createDevice(drv, model_device_name(i));
        if (!NT_SUCCESS(s))
            return s;
    }
    drv->MajorFunction[IRP_MJ_CREATE] = dispatch;
    drv->MajorFunction[IRP_MJ_CLEANUP] = dispatch;
    drv->MajorFunction[IRP_MJ_CLOSE] = dispatch;
    drv->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch;
    drv->MajorFunction[IRP_MJ_READ] = dispatch;
    drv->MajorFunction[IRP_MJ_WRITE] = dispatch;
    return STATUS_SUCCESS;
}
