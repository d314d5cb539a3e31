#pragma once
// Modal presentations: sheets (modal cards), popovers, alerts and confirmation dialogs. Each is
// drawn while its flag (or optional item) is set, above everything drawn before it, and takes the
// window's touches while it is up (controls below it claim no new presses).
//
//  presenter      closes itself on                           then runs
//  sheet          a tap on the dimmed area, Escape            onDismiss
//  popover        a tap outside it, Escape                    onDismiss
//  alert          one of its buttons (Escape = cancel role)   the button's action
//  confirmation   one of its buttons, a tap outside, Escape   the button's action (outside = cancel)
//
// A sheet's or popover's onDismiss runs exactly once however it closes: closing itself as above,
// its flag or item cleared by its own Done or Cancel or by a success, its parent no longer drawing
// it, its window closing or the app quitting. It must stay callable until then. Escape closes only
// the topmost presentation.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Geometry.h"

namespace tavrel::ui {

// Colours and fonts of the presenters; the kit sets them from its palette at start-up.
struct PresenterStyle {
    Color scrim{0, 0, 0, 0.55f};
    Color card = Color::rgb(0.09f, 0.115f, 0.115f);
    Color text = Color::white(0.95f);
    Color dim = Color::white(0.58f);
    Color accent = Color::rgb(1.0f, 0.0f, 0.502f);
    Color destructive = Color::rgb(0.92f, 0.26f, 0.30f);
    Font title{nullptr, 17.0f};
    Font body{nullptr, 14.0f};
};
void setPresenterStyle(const PresenterStyle& style);
const PresenterStyle& presenterStyle();

struct AlertButton {
    enum class Role { normal, cancel, destructive };
    std::string label;
    Role role = Role::normal;
    std::function<void()> action;
};

// What a presentation is shown by: whether it shows, and how closing clears it.
struct Presented {
    std::function<bool()> isShown;
    std::function<void()> close;
};

// How tall a sheet's card stands: the large card, or one fixed height in points (never taller
// than the large card).
struct SheetDetent {
    float height = 0;  // 0: the large card
};

// main thread, inside a window's content, all of them.
void sheet(const char* id, bool* isPresented, const std::function<void()>& content,
           const std::function<void()>& onDismiss = {}, SheetDetent detent = {});
void sheet(const char* id, const Presented& presented, const std::function<void()>& content,
           const std::function<void()>& onDismiss = {}, SheetDetent detent = {});
// Shown while `*item` holds a value, which `content` is given; closing resets the item.
template <typename Item>
void sheet(const char* id, std::optional<Item>* item, const std::function<void(Item&)>& content,
           const std::function<void()>& onDismiss = {}, SheetDetent detent = {}) {
    sheet(
        id, Presented{[item] { return item->has_value(); }, [item] { item->reset(); }}, [&] { content(**item); },
        onDismiss, detent);
}
void popover(const char* id, bool* isPresented, const Rect& anchor, ImVec2 idealSize,
             const std::function<void()>& content, const std::function<void()>& onDismiss = {});
void popover(const char* id, const Presented& presented, const Rect& anchor, ImVec2 idealSize,
             const std::function<void()>& content, const std::function<void()>& onDismiss = {});
void alert(const char* id, bool* isPresented, const std::string& title, const std::string& message,
           const std::vector<AlertButton>& buttons);
void confirmationDialog(const char* id, bool* isPresented, const std::string& title,
                        const std::vector<AlertButton>& buttons);

// Where a sheet's card goes on `display`: up to 640 wide, centred, at the bottom; 92 % of the
// height, or the detent's height when that is lower.
Rect sheetCard(ImVec2 display, SheetDetent detent = {});

// Where a card of `ideal` size goes next to `anchor` inside `display`: below it when it fits,
// else above, else wherever it fits best; always inside the display.
Rect popoverPlacement(const Rect& anchor, ImVec2 ideal, ImVec2 display);

}  // namespace tavrel::ui
