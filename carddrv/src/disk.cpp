// The device's disk (disk.h) and its control API (carddrv_disk.h).
#include "disk.h"
#include "carddrv_disk.h"
#include "model.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace carddrv {

// Compares without regard to case, so "Log.txt" finds "LOG.TXT". The pointer goes into the files
// vector and is good until a file is added or removed.
DiskFile *Disk::find(const std::string &name)
{
    for (DiskFile &f : files)
        if (strcasecmp(f.name.c_str(), name.c_str()) == 0)
            return &f;
    return nullptr;
}

const DiskFile *Disk::find(const std::string &name) const { return const_cast<Disk *>(this)->find(name); }

uint64_t Disk::used() const
{
    uint64_t n = 0;
    for (const DiskFile &f : files)
        n += f.data.size();
    return n;
}

bool Disk::put(const std::string &name, const uint8_t *data, size_t len)
{
    // The size of a file being replaced is taken off first, as its bytes are given up. With
    // capacity 100, 80 used and a 30-byte file replaced by 50 bytes, others is 50 and 50 + 50 just
    // fits.
    DiskFile *f = find(name);
    uint64_t others = used() - (f ? f->data.size() : 0);
    if (others + len > capacity)
        return false;
    if (!f) {
        files.push_back(DiskFile{name, {}, false});
        // Taken after push_back, which may move the vector's elements. A replaced file skips this
        // and keeps its place, its open flag and its name as first spelled.
        f = &files.back();
    }
    f->data.assign(data, data + len);
    return true;
}

bool Disk::remove(const std::string &name)
{
    auto it = std::find_if(files.begin(), files.end(),
                           [&](const DiskFile &f) { return strcasecmp(f.name.c_str(), name.c_str()) == 0; });
    if (it == files.end())
        return false;
    files.erase(it);
    return true;
}

uint32_t Disk::openFiles() const
{
    return uint32_t(std::count_if(files.begin(), files.end(), [](const DiskFile &f) { return f.open; }));
}

bool diskNameValid(const std::string &name)
{
    // Split at the first dot, so in "A.B.C" the extension is "B.C", which fits in 3 characters but
    // is refused below for its dot. Without a dot the whole name is the stem.
    size_t dot = name.find('.');
    std::string stem = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    // An empty extension is fine without a dot but not after one: "README" passes and "README."
    // does not.
    if (stem.empty() || stem.size() > 8 || ext.size() > 3 || (dot != std::string::npos && ext.empty()))
        return false;
    // The cast matters where char is signed: characters from 0x80 up would be negative and be
    // taken for control characters.
    for (char c : stem + ext)
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("./\\:*?\"<>|", c))
            return false;
    return true;
}

} // namespace carddrv

using namespace carddrv;

namespace {

// The card's disk under the card's locks.
struct DiskAccess : CardAccess {
    DiskAccess(const char *base, uint32_t slot) : CardAccess(base, slot), d(card ? &card->disk : nullptr) {}
    Disk *d;
};

} // namespace

extern "C" int carddrv_disk_set_capacity(const char *base, uint32_t slot, uint64_t bytes)
{
    DiskAccess acc(base, slot);
    Disk *d = acc.d;
    if (!d || bytes < d->used())
        return -1;
    d->capacity = bytes;
    return 0;
}

extern "C" uint64_t carddrv_disk_capacity(const char *base, uint32_t slot)
{
    DiskAccess acc(base, slot);
    Disk *d = acc.d;
    return d ? d->capacity : 0;
}

extern "C" int carddrv_disk_put(const char *base, uint32_t slot, const char *name, const void *data, size_t len)
{
    DiskAccess acc(base, slot);
    Disk *d = acc.d;
    if (!d || !name || (!data && len))
        return -1;
    return d->put(name, static_cast<const uint8_t *>(data), len) ? 0 : -1;
}

extern "C" long carddrv_disk_get(const char *base, uint32_t slot, const char *name, void *buf, size_t cap)
{
    DiskAccess acc(base, slot);
    Disk *d = acc.d;
    const DiskFile *f = d && name ? d->find(name) : nullptr;
    if (!f)
        return -1;
    if (buf)
        copyOut(buf, cap, f->data);
    return long(f->data.size());
}

extern "C" int carddrv_disk_remove(const char *base, uint32_t slot, const char *name)
{
    DiskAccess acc(base, slot);
    Disk *d = acc.d;
    return d && name && d->remove(name) ? 0 : -1;
}

extern "C" int carddrv_disk_count(const char *base, uint32_t slot)
{
    DiskAccess acc(base, slot);
    Disk *d = acc.d;
    return d ? int(d->files.size()) : -1;
}

extern "C" int carddrv_disk_name(const char *base, uint32_t slot, uint32_t index, char *buf, size_t cap)
{
    DiskAccess acc(base, slot);
    Disk *d = acc.d;
    if (!d || index >= d->files.size() || !buf || cap == 0)
        return -1;
    const std::string &n = d->files[index].name;
    size_t k = std::min(cap - 1, n.size());
    std::memcpy(buf, n.data(), k);
    buf[k] = '\0';
    return 0;
}

extern "C" int carddrv_disk_format(const char *base, uint32_t slot)
{
    DiskAccess acc(base, slot);
    Disk *d = acc.d;
    if (!d)
        return -1;
    d->format();
    return 0;
}

extern "C" int carddrv_disk_open_files(const char *base, uint32_t slot)
{
    DiskAccess acc(base, slot);
    Disk *d = acc.d;
    return d ? int(d->openFiles()) : -1;
}
