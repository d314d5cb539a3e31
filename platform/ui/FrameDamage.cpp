/*
 * Finds which parts of the framebuffer differ from the previous frame by hashing the draw data
 * tile by tile, and can confine drawing to one rectangle. FrameDamage::update fills next_ with the
 * new hashes, compares them with those kept in tiles_, joins differing tiles into rectangles and
 * converts these to pixels. clipDrawData narrows the clip of the commands to such a rectangle and
 * returns the old clips, which restoreClips puts back. Restoring has to come before the same draw
 * data goes to update again, because the clips are part of the hashes. Both halves take a
 * command's pixels from scissorOf, so they agree on rounding.
 */
#include "platform/ui/FrameDamage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrel::ui {

namespace {

constexpr std::uint64_t kSeed = 0x9E3779B97F4A7C15ull;

// The result depends on the order of the words, so the same triangles drawn in another order give
// a tile another hash. The multiplication carries differences only towards the high bits; the
// shift folds them back down.
std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
    h = (h ^ word) * 0x100000001B3ull;
    return h ^ (h >> 29);
}

std::uint64_t mixBytes(std::uint64_t h, const void* bytes, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        h = mix(h, word);
    }
    // Starting from the size gives the last word a value even when no bytes are left: a 16-byte
    // clip mixes two words, then 16. With ImGui's default 20-byte vertex, the last 4 bytes
    // overwrite the first 4 of this word.
    std::uint64_t tail = size;
    std::memcpy(&tail, p + i, size - i);
    return mix(h, tail);
}

// Pixels from the top left, [x0, x1) × [y0, y1).
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    // Boxes that don't overlap give a box whose end lies at or before its start. empty() reports
    // it as empty, so callers must ask before using the coordinates.
    Box operator&(const Box& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
};

// The backend's framebuffer height: it turns clips into scissors with this one.
int backendHeight(const ImDrawData& d) { return static_cast<int>(d.DisplaySize.y * d.FramebufferScale.y); }

// The pixels a command's scissor lets through, computed as imgui_impl_opengl3 computes it: the
// float clip scaled, then each of x, GL's y, width and height truncated on its own.
Box scissorOf(const ImDrawCmd& cmd, const ImDrawData& d, int fbh) {
    const ImVec2 off = d.DisplayPos, scale = d.FramebufferScale;
    const ImVec2 lo((cmd.ClipRect.x - off.x) * scale.x, (cmd.ClipRect.y - off.y) * scale.y);
    const ImVec2 hi((cmd.ClipRect.z - off.x) * scale.x, (cmd.ClipRect.w - off.y) * scale.y);
    if (hi.x <= lo.x || hi.y <= lo.y) return {};
    const int x = static_cast<int>(lo.x), glY = static_cast<int>(static_cast<float>(fbh) - hi.y);
    const int w = static_cast<int>(hi.x - lo.x), h = static_cast<int>(hi.y - lo.y);
    // Turns GL's bottom-up rows back into top-down ones. With fbh 100 and a clip from y 10 to
    // 20.5, glY is 79 and h is 10, so the box covers rows 11 to 20, not 10 to 19 as rounding the
    // clip itself would suggest.
    return {x, fbh - glY - h, x + w, fbh - glY};
}

// What every triangle of `cmd` starts its hash from: its clip, its texture and the picture the
// texture holds.
std::uint64_t commandSeed(const ImDrawCmd& cmd, const FrameDamage::TextureVersion& version) {
    std::uint64_t seed = mixBytes(kSeed, &cmd.ClipRect, sizeof cmd.ClipRect);
    seed = mix(seed, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(cmd.TextureId)));
    // A texture can be refilled under the same id, as a rebuilt font atlas may be; the version
    // then changes the hash though vertices and clip stay equal. Without a version function, 0
    // stands in.
    return mix(seed, version ? version(cmd.TextureId) : 0);
}

// Mixes each triangle of `cmd` into the tiles (`columns` to a row) its bounds touch inside `scissor`.
void hashTriangles(const ImDrawList& list, const ImDrawCmd& cmd, std::uint64_t seed, const Box& scissor,
                   const ImDrawData& data, std::vector<std::uint64_t>& tiles, int columns) {
    const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
    const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
    const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
    for (unsigned int i = 0; i + 2 < cmd.ElemCount; i += 3) {
        const ImDrawVert* v[3] = {&vtx[idx[i]], &vtx[idx[i + 1]], &vtx[idx[i + 2]]};
        std::uint64_t h = seed;
        float minX = v[0]->pos.x, maxX = minX, minY = v[0]->pos.y, maxY = minY;
        for (const ImDrawVert* p : v) {
            // The whole vertex counts, position, texture coordinates and colour. A triangle that
            // moves changes the tiles it left, which lose its hash, as well as those it enters.
            h = mixBytes(h, p, sizeof *p);
            minX = std::min(minX, p->pos.x);
            maxX = std::max(maxX, p->pos.x);
            minY = std::min(minY, p->pos.y);
            maxY = std::max(maxY, p->pos.y);
        }
        // Every pixel whose centre the triangle may cover.
        const Box bounds = Box{static_cast<int>(std::floor((minX - off.x) * scale.x)),
                               static_cast<int>(std::floor((minY - off.y) * scale.y)),
                               static_cast<int>(std::ceil((maxX - off.x) * scale.x)),
                               static_cast<int>(std::ceil((maxY - off.y) * scale.y))} &
                           scissor;
        if (bounds.empty()) continue;
        // The scissor was already cut to the frame, so the coordinates are never negative and the
        // indices stay inside the table. The end is exclusive, hence the - 1: a box ending exactly
        // at kTile touches tile 0 only.
        for (int ty = bounds.y0 / FrameDamage::kTile; ty <= (bounds.y1 - 1) / FrameDamage::kTile; ++ty)
            for (int tx = bounds.x0 / FrameDamage::kTile; tx <= (bounds.x1 - 1) / FrameDamage::kTile; ++tx) {
                std::uint64_t& tile = tiles[static_cast<std::size_t>(ty * columns + tx)];
                tile = mix(tile, h);
            }
    }
}

// Hashes everything the lists draw into `tiles` (an fbw × fbh frame); returns false when a draw
// callback makes what they show unknowable.
bool hashDrawLists(const ImDrawData& data, int fbw, int fbh, const FrameDamage::TextureVersion& version,
                   std::vector<std::uint64_t>& tiles, int columns) {
    bool known = true;
    const int scissorHeight = backendHeight(data);
    const Box frame{0, 0, fbw, fbh};
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback) {
                // Hashing goes on after a callback, so that the table still describes the other
                // commands.
                known = false;
                continue;
            }
            const Box scissor = scissorOf(cmd, data, scissorHeight) & frame;
            if (scissor.empty()) continue;
            hashTriangles(list, cmd, commandSeed(cmd, version), scissor, data, tiles, columns);
        }
    }
    return known;
}

// Runs of changed tiles on each row, stacked onto the run of the row above when they match; in
// tiles.
std::vector<PixelRect> changedRuns(const std::vector<std::uint64_t>& before, const std::vector<std::uint64_t>& after,
                                   int columns, int rows) {
    std::vector<PixelRect> rects;
    // Indices into rects of the rectangles that reach the row above, and of those that reach this
    // row. Indices stay valid when push_back moves the elements.
    std::vector<std::size_t> open, stillOpen;
    for (int ty = 0; ty < rows; ++ty) {
        stillOpen.clear();
        for (int tx = 0; tx < columns;) {
            const auto at = static_cast<std::size_t>(ty * columns + tx);
            if (before[at] == after[at]) {
                ++tx;
                continue;
            }
            int end = tx + 1;
            while (end < columns &&
                   before[at + static_cast<std::size_t>(end - tx)] != after[at + static_cast<std::size_t>(end - tx)])
                ++end;
            // Position and width must both match. Columns 2 to 4 changed on rows 1 and 2 give one
            // rectangle {2, 1, 3, 2}; if row 2 changed only in columns 2 and 3, it starts a new
            // one, {2, 2, 2, 1}.
            const auto above = std::find_if(open.begin(), open.end(),
                                            [&](std::size_t r) { return rects[r].x == tx && rects[r].w == end - tx; });
            if (above != open.end()) {
                ++rects[*above].h;
                stillOpen.push_back(*above);
            } else {
                rects.push_back({tx, ty, end - tx, 1});
                stillOpen.push_back(rects.size() - 1);
            }
            tx = end;
        }
        open.swap(stillOpen);
    }
    return rects;
}

// Needs at least one rectangle, since it starts from front().
PixelRect boundsOf(const std::vector<PixelRect>& rects) {
    PixelRect all = rects.front();
    int right = all.x + all.w, bottom = all.y + all.h;
    for (const PixelRect& r : rects) {
        all.x = std::min(all.x, r.x);
        all.y = std::min(all.y, r.y);
        right = std::max(right, r.x + r.w);
        bottom = std::max(bottom, r.y + r.h);
    }
    return {all.x, all.y, right - all.x, bottom - all.y};
}

// A rectangle of tiles in framebuffer pixels; the last row and column end at the framebuffer's edge.
PixelRect tilesToPixels(const PixelRect& r, int fbw, int fbh) {
    constexpr int kTile = FrameDamage::kTile;
    // When fbw is 3 * kTile + 1 there are four columns, and the last is one pixel wide.
    const int x1 = std::min((r.x + r.w) * kTile, fbw), y1 = std::min((r.y + r.h) * kTile, fbh);
    return {r.x * kTile, r.y * kTile, x1 - r.x * kTile, y1 - r.y * kTile};
}

}  // namespace

std::vector<PixelRect> FrameDamage::update(const ImDrawData& data, int fbw, int fbh, const TextureVersion& version) {
    // Has to be compared before the new size overwrites the stored one.
    const bool resized = fbw != fbw_ || fbh != fbh_;
    fbw_ = fbw;
    fbh_ = fbh;
    columns_ = (fbw + kTile - 1) / kTile;
    rows_ = (fbh + kTile - 1) / kTile;
    const std::size_t count = static_cast<std::size_t>(std::max(columns_ * rows_, 0));
    // Tiles that nothing touches keep the seed in both frames and so compare equal.
    next_.assign(count, kSeed);
    bool whole = resized || tiles_.size() != count;
    if (!hashDrawLists(data, fbw, fbh, version, next_, columns_)) whole = true;

    std::vector<PixelRect> rects;
    if (whole) {
        // The new hashes become the baseline even when everything is redrawn. Each call replaces
        // it, so changes returned by one call are not reported again by the next.
        tiles_.swap(next_);
        if (fbw > 0 && fbh > 0) rects.push_back({0, 0, fbw, fbh});
        return rects;
    }
    rects = changedRuns(tiles_, next_, columns_, rows_);
    tiles_.swap(next_);
    if (static_cast<int>(rects.size()) > kMaxRects) rects = {boundsOf(rects)};
    for (PixelRect& r : rects) r = tilesToPixels(r, fbw, fbh);
    return rects;
}

std::vector<ImVec4> clipDrawData(ImDrawData& data, const PixelRect& r) {
    const int fbh = backendHeight(data);
    const Box target{r.x, r.y, r.x + r.w, r.y + r.h};
    const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
    std::vector<ImVec4> clips;
    for (int l = 0; l < data.CmdListsCount; ++l)
        for (ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer) {
            // Saved for every command, callbacks and emptied ones included, because restoreClips
            // matches clips to commands by position alone.
            clips.push_back(cmd.ClipRect);
            const Box cut = scissorOf(cmd, data, fbh) & target;
            if (cut.empty()) {
                cmd.ClipRect = ImVec4(0, 0, 0, 0);  // the backend skips an empty clip
                continue;
            }
            // Whole pixels survive the backend's truncation unchanged.
            cmd.ClipRect =
                ImVec4(static_cast<float>(cut.x0) / scale.x + off.x, static_cast<float>(cut.y0) / scale.y + off.y,
                       static_cast<float>(cut.x1) / scale.x + off.x, static_cast<float>(cut.y1) / scale.y + off.y);
        }
    return clips;
}

// Expects the lists and commands in the order clipDrawData saw them. Restore before clipping to
// another rectangle, or the new clips would be cut from the already narrowed ones.
void restoreClips(ImDrawData& data, const std::vector<ImVec4>& clips) {
    std::size_t i = 0;
    for (int l = 0; l < data.CmdListsCount; ++l)
        for (ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer)
            if (i < clips.size()) cmd.ClipRect = clips[i++];
}

}  // namespace tavrel::ui
