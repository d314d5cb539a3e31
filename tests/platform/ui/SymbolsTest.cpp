/*
 * Looks up each symbol name in a list and draws it in a headless frame, checking that the lookup
 * succeeds and that the drawing adds vertices.
 */
#include <gtest/gtest.h>

#include "platform/ui/HeadlessFrame.h"
#include "platform/ui/Symbols.h"

namespace tavrel::ui {
namespace {

// Every symbol a screen names resolves and draws something.
TEST(Symbols, EveryNamedSymbolResolvesAndDraws) {
    const char* names[] = {"info.circle",
                           "plus",
                           "minus.circle.fill",
                           "square.and.arrow.up",
                           "play.fill",
                           "stop.fill",
                           "circle.fill",
                           "chevron.down",
                           "chevron.right",
                           "chevron.left",
                           "arrow.up.left.and.arrow.down.right",
                           "checkmark",
                           "camera",
                           "camera.fill",
                           "camera.slash",
                           "puzzlepiece.extension",
                           "slider.horizontal.below.square.filled.and.square",
                           "pianokeys"};
    HeadlessFrame frame;
    for (const char* name : names) {
        const auto symbol = symbolNamed(name);
        // Stops the test at the first unknown name, since the drawing below dereferences the
        // symbol.
        ASSERT_TRUE(symbol) << name;
        frame.frame([&] {
            ImDrawList* list = ImGui::GetWindowDrawList();
            // A window's draw list can be used only within a frame, so the count before and after
            // is taken inside the callback; a symbol that drew nothing would leave it unchanged.
            const int before = list->VtxBuffer.Size;
            drawSymbol(list, *symbol, ImVec2(50, 50), 20, IM_COL32_WHITE);
            EXPECT_GT(list->VtxBuffer.Size, before) << name;
        });
    }
    // Names match whole: "info.circle" is known, yet a longer name that starts with it finds
    // nothing.
    EXPECT_FALSE(symbolNamed("info.circle.fill"));
    EXPECT_FALSE(symbolNamed(""));
}

}  // namespace
}  // namespace tavrel::ui
