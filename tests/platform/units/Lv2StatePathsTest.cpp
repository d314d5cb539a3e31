/*
 * Checks the scan that looks through a plug-in's saved Turtle state for a file outside a set of
 * allowed directories, and the decoding of file URIs into paths. The scan returns nothing if the
 * state is acceptable, and otherwise the text of the offending reference or a bracketed
 * placeholder. The fixture builds a real bundle directory on disk, because links and ".." have to
 * be resolved against actual files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>

#include "platform/units/LV2StatePaths.h"

namespace tavrel::units {
namespace {

namespace fs = std::filesystem;

struct StatePaths : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("tavrel-lv2paths-" + std::to_string(::getpid()));
    fs::path bundle = dir / "eg-sampler.lv2";
    // Member order matters here: roots is built from bundle, and bundle from dir.
    std::vector<fs::path> roots{bundle};

    StatePaths() {
        fs::create_directories(bundle);
        std::ofstream(bundle / "click.wav") << "RIFF";
        std::ofstream(dir / "secret.txt") << "secret";
        // The link's own path lies inside the bundle and only its target lies outside, so
        // comparing path text alone would let it through.
        fs::create_symlink(dir / "secret.txt", bundle / "link.wav");
    }
    ~StatePaths() override { fs::remove_all(dir); }

    // Wraps one object in an otherwise valid state. The "outside" prefix lets a case write
    // outside:shadow, which names /etc/shadow only once it is expanded.
    static std::string state(const std::string& object) {
        return "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
               "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
               "@prefix outside: <file:///etc/> .\n"
               "<urn:tavrel:state> state:state [ <urn:example#sample> " +
               object + " ] .\n";
    }
    std::string fileURI(const fs::path& p) { return "<file://" + p.string() + ">"; }
};

TEST_F(StatePaths, AcceptsFilesInsideTheBundleAndStatesWithoutFiles) {
    EXPECT_EQ(lv2StateFileOutside(state(fileURI(bundle / "click.wav")), roots), std::nullopt);
    EXPECT_EQ(lv2StateFileOutside(state("\"" + (bundle / "click.wav").string() + "\"^^atom:Path"), roots),
              std::nullopt);
    EXPECT_EQ(lv2StateFileOutside(state("\"0.5\"^^<http://www.w3.org/2001/XMLSchema#float>"), roots), std::nullopt);
    EXPECT_EQ(lv2StateFileOutside(state("<http://example.org/not-a-file>"), roots), std::nullopt);
}

TEST_F(StatePaths, RefusesFilesOutsideTheBundleHoweverTheyAreWritten) {
    // The reported text is the path as written, with ".." and link names unresolved. The
    // eg-sampler.lv2x case shares its leading characters with the bundle, so a plain string prefix
    // test would accept it. A relative path is refused even though the bundle has a click.wav.
    struct Case {
        std::string object;
        std::string reported;
    } cases[] = {
        {"<file:///etc/passwd>", "/etc/passwd"},
        {fileURI(bundle / ".." / "secret.txt"), (bundle / ".." / "secret.txt").string()},
        {fileURI(bundle / "link.wav"), (bundle / "link.wav").string()},
        {fileURI(dir / "eg-sampler.lv2x" / "a.wav"), (dir / "eg-sampler.lv2x" / "a.wav").string()},
        {"outside:shadow", "/etc/shadow"},
        {"\"/etc/shadow\"^^atom:Path", "/etc/shadow"},
        {"\"click.wav\"^^atom:Path", "click.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(lv2StateFileOutside(state(c.object), roots), c.reported) << c.object;
    EXPECT_EQ(lv2StateFileOutside("this is { not turtle", roots), "<unreadable>");
}

TEST(FileURIPath, DecodesLocalFileURIsAndRefusesMalformedEscapes) {
    // An empty host and localhost both mean this machine, and other hosts are refused. Escapes
    // decode to bytes, so %C3%A4 becomes the two UTF-8 bytes of one letter, while %00 is refused
    // because it would cut a C string short.
    const struct {
        const char* uri;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///usr/lib/lv2/a.wav", "/usr/lib/lv2/a.wav"},
        {"file://localhost/a%20b/%C3%A4.wav", "/a b/\xc3\xa4.wav"},
        {"file:/a%2fb%2F", "/a/b/"},
        {"file:///tmp/a%", std::nullopt},  // serd reads past the end of this one
        {"file:///tmp/a%4", std::nullopt},
        {"file:///tmp/a%zz", std::nullopt},
        {"file:///tmp/a%00b", std::nullopt},
        {"file://otherhost/etc/passwd", std::nullopt},
        {"file://", std::nullopt},
        {"file:relative.wav", std::nullopt},
        {"file:///a.wav?x", std::nullopt},
        {"http://example.org/a.wav", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(fileURIPath(c.uri), c.path) << c.uri;
}

TEST_F(StatePaths, ReportsAFileURIThatDoesNotDecodeByItsText) {
    EXPECT_EQ(lv2StateFileOutside(state("<file:///tmp/a%>"), roots), "file:///tmp/a%");
    // %2E decodes to a dot, so this names click.wav inside the bundle: the check works on the
    // decoded path.
    EXPECT_EQ(lv2StateFileOutside(state("<" + ("file://" + bundle.string()) + "/click%2Ewav>"), roots), std::nullopt);
    EXPECT_EQ(lv2StateFileOutside(state("\"\"^^atom:Path"), roots), "<empty path>");
}

// serd expands "<//?>" against no base into a URI with no terminator: it must be read by length.
TEST_F(StatePaths, AnExpandedURIIsReadByItsLength) {
    EXPECT_EQ(lv2StateFileOutside("i :<//?>", roots), "<unreadable>");
}

}  // namespace
}  // namespace tavrel::units
