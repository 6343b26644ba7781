// The device's own disk: files by name with a capacity, as a data logger's card holds them.
// Device scripts load from it and logger-file requests move files to and from it; tests fill
// and read it through the control API (carddrv_disk.h). Called with the card's locks held.
#ifndef CARDDRV_DISK_H
#define CARDDRV_DISK_H

#include <cstdint>
#include <string>
#include <vector>

namespace carddrv {

struct DiskFile {
    std::string name; // as created; names compare without regard to case, as on a FAT disk
    std::vector<uint8_t> data;
    bool open = false; // held open by a file request
};

struct Disk {
    // 0 until set: the card has no disk. A logger card gets one at installation.
    uint64_t capacity = 0;
    // In creation order: the device counts and names its files in this stable order.
    std::vector<DiskFile> files;

    DiskFile *find(const std::string &name);
    const DiskFile *find(const std::string &name) const;
    uint64_t used() const;
    uint64_t room() const { return capacity > used() ? capacity - used() : 0; }
    // Creates or replaces a file; false when the disk has no room for it.
    bool put(const std::string &name, const uint8_t *data, size_t len);
    bool remove(const std::string &name);
    void format() { files.clear(); }
    uint32_t openFiles() const;
};

// An 8.3 name: 1-8 characters, optionally a dot and 1-3 more, none of them a path separator,
// a wildcard or a control character.
bool diskNameValid(const std::string &name);

} // namespace carddrv

#endif
