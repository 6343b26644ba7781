/* The shared library exports exactly the names of the export list. */
#include <stdio.h>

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
std::set<std::string> listedExports()
{
    std::set<std::string> names;
    std::stringstream files(SXLINK_EXPORTS_FILE);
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

} // namespace
