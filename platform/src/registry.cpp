// An in-memory registry under HKEY_LOCAL_MACHINE. Key and value names compare without regard
// to case, as on Win32; subkeys enumerate in that order, so an index stays stable while the
// tree is not changed. Opened keys have their own small handle table (values well apart from
// kernel handles) and keep their node, so a key deleted while open answers ERROR_KEY_DELETED.
#include "objects.h"

#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

namespace {

// One value of a key. An empty name stands for the value callers ask for with a null name. The
// data is kept byte for byte as it was set, so a string has a terminator only if the setter passed
// one.
struct RegValue {
    std::string name;
    DWORD type;
    std::vector<unsigned char> data;
};

// One key. Its parent's child list and the slots of the open-key table share ownership, so a node
// cut from the tree lives on until the last handle to it is closed. Values are unsorted and
// searched from the front.
struct RegNode {
    std::string name;
    std::vector<std::shared_ptr<RegNode>> children; // sorted by name, case-insensitive
    std::vector<RegValue> values;
    bool deleted = false;
};

// Slot i is handed out as kKeyBase + (i + 1) * 4, so handles are multiples of four from 0x10000004
// (slot 0) to 0x10040000 (slot 65535). RegOpenKeyExA, resolve and RegCloseKey all depend on this
// mapping.
constexpr size_t kMaxOpenKeys = 1u << 16;
constexpr uintptr_t kKeyBase = 0x10000000u;

// The lock guards the whole tree as well as the table; the helpers below take no lock and expect
// the caller to hold it. The table has its full size from the start, and a null entry is a free
// slot.
struct Registry {
    std::mutex lock;
    std::shared_ptr<RegNode> root = std::make_shared<RegNode>();
    std::vector<std::shared_ptr<RegNode>> open = std::vector<std::shared_ptr<RegNode>>(kMaxOpenKeys);
    size_t openCount = 0;
    // Where the next search for a free slot begins: one past the slot last handed out. A closed
    // handle's value is therefore not normally reused at once for another key.
    size_t cursor = 0;
};

// Allocated on first use and never freed, so calls made while static objects are being destroyed
// at process exit still find it intact.
Registry &reg()
{
    static Registry *r = new Registry();
    return *r;
}

int compare_nocase(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()); }

// Empty parts are dropped, so leading, trailing and doubled backslashes do not matter: "\A\\B\"
// gives A and B. A null or empty path gives no parts, which callers take as the starting key
// itself.
std::vector<std::string> split_path(const char *path)
{
    std::vector<std::string> parts;
    std::string cur;
    for (const char *p = path ? path : ""; *p; ++p) {
        if (*p == '\\') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

// Index of the first child not ordered before name.
size_t lower_bound(const RegNode &node, const std::string &name)
{
    size_t lo = 0, hi = node.children.size();
    // Children before lo sort below name, those from hi on do not. With Alpha, Beta, Gamma and the
    // name "beta", mid 1 sets hi to 1, mid 0 sets lo to 1, and the result is 1. A name above all
    // children gives the child count.
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (compare_nocase(node.children[mid]->name, name) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::shared_ptr<RegNode> find_child(const RegNode &node, const std::string &name)
{
    size_t i = lower_bound(node, name);
    if (i < node.children.size() && compare_nocase(node.children[i]->name, name) == 0)
        return node.children[i];
    return nullptr;
}

// Follows path down from node. Without create, the first missing part gives null and nothing
// changes; with create, each missing part is added and the result is never null. A key that
// already exists keeps its first spelling.
std::shared_ptr<RegNode> walk(std::shared_ptr<RegNode> node, const char *path, bool create)
{
    for (const std::string &part : split_path(path)) {
        std::shared_ptr<RegNode> child = find_child(*node, part);
        if (!child) {
            if (!create)
                return nullptr;
            child = std::make_shared<RegNode>();
            child->name = part;
            // Inserting at the lower bound keeps the children sorted, which the binary search
            // needs. Later siblings move up by one enumeration index.
            node->children.insert(node->children.begin() + static_cast<long>(lower_bound(*node, part)), child);
        }
        node = child;
    }
    return node;
}

// Flags the whole subtree, because an open handle points straight at its own node and resolve
// looks at that node's flag alone, not at its ancestors.
void mark_deleted(RegNode &node)
{
    node.deleted = true;
    for (auto &c : node.children)
        mark_deleted(*c);
}

// The predefined roots are LONG values 0x80000000.. sign-extended to pointer size.
bool is_predefined(HKEY key)
{
    uint64_t v = reinterpret_cast<uintptr_t>(key);
    // Bits 31 to 63 must be either just bit 31 (0x80000002) or all ones (0xFFFFFFFF80000002), so
    // both the zero-extended and the sign-extended form are accepted. Other upper halves are
    // rejected.
    uint64_t high = v >> 31;
    bool extended = high == 1 || high == (uint64_t{1} << 33) - 1;
    uint32_t low = static_cast<uint32_t>(v);
    return extended && low >= 0x80000000u && low <= 0x8000000Fu;
}

// Under the lock: the node behind key, or an error code.
LSTATUS resolve(HKEY key, std::shared_ptr<RegNode> *out)
{
    Registry &r = reg();
    if (key == HKEY_LOCAL_MACHINE) {
        *out = r.root;
        return ERROR_SUCCESS;
    }
    if (is_predefined(key))
        return ERROR_FILE_NOT_FOUND; // the other roots exist but hold nothing here
    uintptr_t v = reinterpret_cast<uintptr_t>(key);
    // The lower bound is tested first because the subtraction is unsigned and would wrap for
    // smaller values. For 0x10000008 the slot is 8 / 4 - 1 = 1.
    if (v < kKeyBase + 4 || (v & 3u) != 0 || (v - kKeyBase) / 4 - 1 >= kMaxOpenKeys)
        return ERROR_INVALID_HANDLE;
    const std::shared_ptr<RegNode> &node = r.open[(v - kKeyBase) / 4 - 1];
    if (!node)
        return ERROR_INVALID_HANDLE;
    if (node->deleted)
        return ERROR_KEY_DELETED;
    *out = node;
    return ERROR_SUCCESS;
}

} // namespace

size_t sx_registry_open_keys()
{
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    return r.openCount;
}

extern "C" LSTATUS WINAPI RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM sam, PHKEY result)
{
    (void)options;
    (void)sam;
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    std::shared_ptr<RegNode> base;
    LSTATUS st = resolve(root, &base);
    if (st != ERROR_SUCCESS)
        return st;
    // The root takes no slot and does not count as an open key, which matches RegCloseKey
    // accepting predefined keys without doing anything.
    if (root == HKEY_LOCAL_MACHINE && split_path(subKey).empty()) {
        *result = HKEY_LOCAL_MACHINE; // a predefined key opens as itself
        return ERROR_SUCCESS;
    }
    std::shared_ptr<RegNode> node = walk(base, subKey, false);
    if (!node)
        return ERROR_FILE_NOT_FOUND;
    // One round through the table, starting at the cursor and wrapping at the end. Opening the
    // same key twice takes two slots, and each handle needs its own close.
    for (size_t n = 0; n < kMaxOpenKeys; ++n) {
        size_t i = (r.cursor + n) % kMaxOpenKeys;
        if (r.open[i])
            continue;
        r.open[i] = node;
        r.openCount++;
        r.cursor = (i + 1) % kMaxOpenKeys;
        *result = reinterpret_cast<HKEY>(kKeyBase + (i + 1) * 4);
        return ERROR_SUCCESS;
    }
    return ERROR_NOT_ENOUGH_MEMORY;
}

// The index is a position in the sorted child list, and nameLen counts the terminator: "Video"
// needs 6. With 4 the caller gets "Vid" and ERROR_MORE_DATA; with 0 nothing is written.
extern "C" LSTATUS WINAPI RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameLen)
{
    if (!name)
        return ERROR_INVALID_PARAMETER;
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    std::shared_ptr<RegNode> node;
    LSTATUS st = resolve(key, &node);
    if (st != ERROR_SUCCESS)
        return st;
    if (index >= node->children.size())
        return ERROR_NO_MORE_ITEMS;
    const std::string &child = node->children[index]->name;
    if (child.size() + 1 > nameLen) {
        // The buffer keeps a terminated beginning rather than stale bytes.
        if (nameLen > 0) {
            memcpy(name, child.data(), nameLen - 1);
            name[nameLen - 1] = '\0';
        }
        return ERROR_MORE_DATA;
    }
    memcpy(name, child.c_str(), child.size() + 1);
    return ERROR_SUCCESS;
}

// With data null this is a size query: type and length are filled in and the call succeeds. The
// type is also stored when the buffer is too small, together with the length needed, while the
// data buffer stays untouched.
extern "C" LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                           LPDWORD dataLen)
{
    if (reserved || (data && !dataLen))
        return ERROR_INVALID_PARAMETER;
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    std::shared_ptr<RegNode> node;
    LSTATUS st = resolve(key, &node);
    if (st != ERROR_SUCCESS)
        return st;
    const char *wanted = valueName ? valueName : "";
    for (const RegValue &v : node->values) {
        if (strcasecmp(v.name.c_str(), wanted) != 0)
            continue;
        DWORD size = static_cast<DWORD>(v.data.size());
        if (type)
            *type = v.type;
        if (data) {
            if (*dataLen < size) {
                *dataLen = size;
                return ERROR_MORE_DATA;
            }
            // An empty vector may return a null data pointer, which must not reach memcpy.
            if (size)
                memcpy(data, v.data.data(), size);
        }
        if (dataLen)
            *dataLen = size;
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

extern "C" LSTATUS WINAPI RegCloseKey(HKEY key)
{
    if (is_predefined(key))
        return ERROR_SUCCESS;
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    uintptr_t v = reinterpret_cast<uintptr_t>(key);
    // The checks of resolve are repeated here instead of calling it, because resolve refuses a
    // deleted key, and such a key must still be closable to free its slot.
    if (v < kKeyBase + 4 || (v & 3u) != 0 || (v - kKeyBase) / 4 - 1 >= kMaxOpenKeys)
        return ERROR_INVALID_HANDLE;
    std::shared_ptr<RegNode> &slot = r.open[(v - kKeyBase) / 4 - 1];
    if (!slot)
        return ERROR_INVALID_HANDLE;
    // May destroy the node, if the key was deleted and this was its last handle.
    slot.reset();
    r.openCount--;
    return ERROR_SUCCESS;
}

// The path is relative to HKEY_LOCAL_MACHINE. Missing parents are created too, and an existing key
// or an empty path counts as success.
extern "C" int sxplat_reg_create_key(const char *path)
{
    if (!path)
        return -1;
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    return walk(r.root, path, true) ? 0 : -1;
}

// Creates the key if needed, then replaces the value of that name or appends a new one. A replaced
// value keeps the spelling of its name but takes the new type. Null data is allowed when len is 0.
extern "C" int sxplat_reg_set_value(const char *path, const char *name, DWORD type, const void *data, DWORD len)
{
    if (!path || (!data && len))
        return -1;
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    std::shared_ptr<RegNode> node = walk(r.root, path, true);
    if (!node)
        return -1;
    const char *wanted = name ? name : "";
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    for (RegValue &v : node->values) {
        if (strcasecmp(v.name.c_str(), wanted) == 0) {
            v.type = type;
            v.data.assign(bytes, bytes + len);
            return 0;
        }
    }
    node->values.push_back(RegValue{wanted, type, std::vector<unsigned char>(bytes, bytes + len)});
    return 0;
}

// Removes the key with everything below it. The root cannot be deleted: a path without parts, null
// included, gives -1.
extern "C" int sxplat_reg_delete_key(const char *path)
{
    std::vector<std::string> parts = split_path(path);
    if (parts.empty())
        return -1;
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    std::shared_ptr<RegNode> parent = r.root;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        parent = find_child(*parent, parts[i]);
        if (!parent)
            return -1;
    }
    size_t i = lower_bound(*parent, parts.back());
    if (i >= parent->children.size() || compare_nocase(parent->children[i]->name, parts.back()) != 0)
        return -1;
    // The marking comes before the erase, which drops the tree's reference and may free the node.
    // Handles still open then get ERROR_KEY_DELETED.
    mark_deleted(*parent->children[i]);
    parent->children.erase(parent->children.begin() + static_cast<long>(i));
    return 0;
}

extern "C" void sxplat_reg_clear(void)
{
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    // The root itself is not marked, so HKEY_LOCAL_MACHINE stays usable. Open handles keep their
    // slots and their place in openCount until they are closed.
    for (auto &c : r.root->children)
        mark_deleted(*c);
    r.root->children.clear();
    r.root->values.clear();
}
