/*
 * Parses a Turtle state document with serd and reports the first file it names outside the given
 * folders. The parser's callbacks keep the base and prefixes in an environment and pass each
 * statement's subject and object to a check, which turns file URIs and path literals into plain
 * paths and compares them with the roots. The first finding stays in the scan state while parsing
 * runs on, and it takes precedence over a parse error.
 */
#include "platform/units/LV2StatePaths.h"

#include <algorithm>
#include <cstring>

#include <lv2/atom/atom.h>
#include <serd/serd.h>

namespace tavrel::units {
namespace {

namespace fs = std::filesystem;

struct Scan {
    SerdEnv* env = nullptr;
    const std::vector<fs::path>* roots = nullptr;
    std::optional<std::string> outside;
};

// Compares whole path elements, not characters: with root "/a/b", "/a/b/x" is inside and "/a/bc"
// is not. A root itself counts as inside. A path that cannot be resolved counts as outside, and a
// root that cannot be resolved is skipped.
bool inside(const fs::path& path, const std::vector<fs::path>& roots) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) return false;
    for (const auto& root : roots) {
        fs::path base = fs::weakly_canonical(root, ec);
        if (ec || base.empty()) continue;
        auto [b, p] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
        // A trailing separator of the root shows up as an empty last element.
        if (b == base.end() || (std::next(b) == base.end() && b->empty())) return true;
    }
    return false;
}

std::string expanded(const Scan& scan, const SerdNode* node) {
    SerdNode full = serd_env_expand_node(scan.env, node);
    // Lengths, not terminators: serd can hand back an expanded URI with no NUL after it.
    const SerdNode& chosen = full.buf ? full : *node;
    std::string text(reinterpret_cast<const char*>(chosen.buf), chosen.n_bytes);
    serd_node_free(&full);
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `path`, or what names it in the report when it is not a path at all.
void checkPath(Scan& scan, const std::string& path, const std::string& shown) {
    // The first finding stands; later nodes cannot replace it.
    if (scan.outside) return;
    if (path.empty() || path.front() != '/' || !inside(path, *scan.roots))
        scan.outside = path.empty() ? (shown.empty() ? "<empty path>" : shown) : path;
}

void checkNode(Scan& scan, const SerdNode* node, const SerdNode* datatype) {
    if (node->type == SERD_URI || node->type == SERD_CURIE) {
        std::string uri = expanded(scan, node);
        if (uri.rfind("file:", 0) != 0) return;
        // A URI that does not decode becomes an empty path, which checkPath() refuses and reports
        // under the URI's own text.
        checkPath(scan, fileURIPath(uri).value_or(""), uri);
    } else if (node->type == SERD_LITERAL && datatype && expanded(scan, datatype) == LV2_ATOM__Path) {
        checkPath(scan, std::string(reinterpret_cast<const char*>(node->buf), node->n_bytes), "");
    }
}

SerdStatus onBase(void* handle, const SerdNode* uri) {
    return serd_env_set_base_uri(static_cast<Scan*>(handle)->env, uri);
}

SerdStatus onPrefix(void* handle, const SerdNode* name, const SerdNode* uri) {
    return serd_env_set_prefix(static_cast<Scan*>(handle)->env, name, uri);
}

SerdStatus onStatement(void* handle, SerdStatementFlags, const SerdNode*, const SerdNode* subject, const SerdNode*,
                       const SerdNode* object, const SerdNode* datatype, const SerdNode*) {
    auto* scan = static_cast<Scan*>(handle);
    // A subject has no datatype, so only its URI form can name a file.
    checkNode(*scan, subject, nullptr);
    checkNode(*scan, object, datatype);
    return SERD_SUCCESS;
}

// Replaces serd's own printing of errors; the returned status is enough for the caller.
SerdStatus quietly(void*, const SerdError*) { return SERD_SUCCESS; }

}  // namespace

std::optional<std::string> fileURIPath(std::string_view uri) {
    if (uri.substr(0, 5) != "file:") return std::nullopt;
    std::string_view rest = uri.substr(5);
    if (rest.substr(0, 2) == "//") {
        const size_t slash = rest.find('/', 2);
        if (slash == std::string_view::npos) return std::nullopt;
        const std::string_view host = rest.substr(2, slash - 2);
        if (!host.empty() && host != "localhost") return std::nullopt;  // another machine's file
        rest = rest.substr(slash);
    }
    // Only a raw "?" or "#" is refused; an escaped one is part of the file name and is decoded
    // below.
    if (rest.empty() || rest.front() != '/' || rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    std::string path;
    path.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // In "/a%4" the "%" is at 2 of 4, so two characters remain and the escape is cut off.
        if (rest.size() - i < 3) return std::nullopt;  // "%" needs two hex digits after it
        const int high = hexDigit(rest[i + 1]), low = hexDigit(rest[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65, the letter A. The loop's own step then passes the "%" and
        // the line below its two digits.
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return path;
}

std::optional<std::string> lv2StateFileOutside(std::string_view state, const std::vector<fs::path>& roots) {
    Scan scan;
    scan.roots = &roots;
    scan.env = serd_env_new(nullptr);
    SerdReader* reader = serd_reader_new(SERD_TURTLE, &scan, nullptr, onBase, onPrefix, onStatement, nullptr);
    serd_reader_set_error_sink(reader, quietly, nullptr);
    std::string text(state);  // serd reads a NUL-terminated string
    SerdStatus status = serd_reader_read_string(reader, reinterpret_cast<const uint8_t*>(text.c_str()));
    serd_reader_free(reader);
    serd_env_free(scan.env);
    // A document that breaks off after naming an outside file is still reported by that file.
    if (status != SERD_SUCCESS && !scan.outside) return std::string("<unreadable>");
    return scan.outside;
}

}  // namespace tavrel::units
