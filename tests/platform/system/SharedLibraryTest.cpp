// Against the system's own libm and zlib: what the loader really finds, not a stand-in.
#include "platform/system/SharedLibrary.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrel {
namespace {

TEST(SharedLibrary, FallsThroughToTheFirstSonameThatLoads) {
    const char* (*zlibVersion)() = nullptr;
    std::string error;
    ASSERT_TRUE(
        system::openSharedLibrary({"libtavrel-absent.so.1", "libz.so.1"}, {{zlibVersion, "zlibVersion"}}, &error))
        << error;
    ASSERT_NE(zlibVersion, nullptr);
    EXPECT_EQ(std::string(zlibVersion()).rfind("1.", 0), 0u) << zlibVersion();
}

// One missing function refuses the whole table: no caller is left with half its functions.
TEST(SharedLibrary, AMissingFunctionIsNamedAndNothingIsBound) {
    double (*cosine)(double) = nullptr;
    void (*absent)() = nullptr;
    std::string error;
    EXPECT_FALSE(system::openSharedLibrary({"libm.so.6", "libz.so.1"},
                                           {{cosine, "cos"}, {absent, "tavrel_absent_function"}}, &error));
    EXPECT_EQ(error, "libm.so.6 has no tavrel_absent_function");
    EXPECT_EQ(cosine, nullptr);
    EXPECT_EQ(absent, nullptr);
}

TEST(SharedLibrary, WhenNoneLoadsTheErrorNamesEach) {
    void (*function)() = nullptr;
    std::string error;
    EXPECT_FALSE(system::openSharedLibrary({"libtavrel-absent.so.1", "libtavrel-absent.so.2"}, {{function, "anything"}},
                                           &error));
    EXPECT_NE(error.find("libtavrel-absent.so.1"), std::string::npos) << error;
    EXPECT_NE(error.find("; libtavrel-absent.so.2"), std::string::npos) << error;
    EXPECT_EQ(function, nullptr);
}

}  // namespace
}  // namespace tavrel
