/* The shared library exports exactly the names of the export list, and a host that loads only
 * the library reaches the cJSON interface through it. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

/* SXLINK_EXPORTS_FILE may name several lists, separated by ';'. */
std::set<std::string> listedExports(const char *lists = SXLINK_EXPORTS_FILE)
{
    std::set<std::string> names;
    std::stringstream files(lists);
    std::string file;
    while (std::getline(files, file, ';')) {
        std::ifstream in(file);
        EXPECT_TRUE(in.good()) << "cannot read " << file;
        std::string line;
        while (std::getline(in, line)) {
            line = trim(line);
            if (!line.empty() && line[0] != '#') {
                names.insert(line);
            }
        }
    }
    return names;
}

std::set<std::string> dynamicSymbols()
{
    std::set<std::string> names;
    std::string cmd = std::string("nm -D --defined-only '") + SXLINK_LIBRARY_PATH + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "popen " << cmd;
        return names;
    }
    char line[1024];
    while (fgets(line, sizeof(line), p) != nullptr) {
        /* "<value> <type> <name>"; the name may carry a version after '@'. */
        std::istringstream fields(line);
        std::string value, type, name;
        if (fields >> value >> type >> name) {
            names.insert(name.substr(0, name.find('@')));
        }
    }
    EXPECT_EQ(0, pclose(p)) << cmd;
    return names;
}

TEST(HostExports, LibraryExportsExactlyTheListedNames)
{
    std::set<std::string> listed = listedExports();
    ASSERT_FALSE(listed.empty());
    std::set<std::string> exported = dynamicSymbols();
    ASSERT_FALSE(exported.empty());
    for (const std::string &name : listed) {
        EXPECT_TRUE(exported.count(name)) << "listed but not exported: " << name;
    }
    for (const std::string &name : exported) {
        EXPECT_TRUE(listed.count(name)) << "exported but not listed: " << name;
    }
}

/* The analyzer's whole family: seventeen diagif exports, each exported. */
TEST(HostExports, TheAnalyzerExportsAllSeventeen)
{
    std::set<std::string> exported = dynamicSymbols();
    size_t diagif = 0;
    for (const std::string &name : listedExports()) {
        if (name.compare(0, 6, "diagif") == 0) {
            diagif++;
            EXPECT_TRUE(exported.count(name)) << name;
        }
    }
    EXPECT_EQ(17u, diagif);
    for (const char *name : {"diagifCalculateBitrate", "diagifResetBitrateCalculation", "diagifCalculateClockOffset",
                             "diagifResetClockOffsetCalculation"}) {
        EXPECT_TRUE(exported.count(name)) << name;
    }
}

/* On Linux the cJSON interface comes with the library as its dependency, so a host that opens
 * the library alone, privately, finds every name of the list through the library's handle. */
TEST(HostExports, TheCjsonInterfaceIsReachedThroughTheLibrary)
{
    std::set<std::string> names = listedExports(SXLINK_CJSON_EXPORTS_FILE);
    ASSERT_GT(names.size(), 70u);
    void *lib = dlopen(SXLINK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib) << dlerror();
    ASSERT_EQ(nullptr, dlsym(RTLD_DEFAULT, "cJSON_Parse")) << "the test itself must not bring cJSON";
    for (const std::string &name : names) {
        EXPECT_NE(nullptr, dlsym(lib, name.c_str())) << name;
    }
    typedef const char *(*VersionFn)(void);
    typedef void *(*ParseFn)(const char *);
    typedef void *(*GetFn)(const void *, const char *);
    typedef double (*NumberFn)(const void *);
    typedef void (*DeleteFn)(void *);
    VersionFn version = reinterpret_cast<VersionFn>(dlsym(lib, "cJSON_Version"));
    ParseFn parse = reinterpret_cast<ParseFn>(dlsym(lib, "cJSON_Parse"));
    GetFn get = reinterpret_cast<GetFn>(dlsym(lib, "cJSON_GetObjectItemCaseSensitive"));
    NumberFn number = reinterpret_cast<NumberFn>(dlsym(lib, "cJSON_GetNumberValue"));
    DeleteFn del = reinterpret_cast<DeleteFn>(dlsym(lib, "cJSON_Delete"));
    ASSERT_TRUE(version && parse && get && number && del);
    EXPECT_EQ(0, strncmp(version(), "1.7.", 4)) << version();
    void *doc = parse("{\"brp\": 4}");
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(4.0, number(get(doc, "brp")));
    del(doc);
    dlclose(lib);
}

} // namespace
